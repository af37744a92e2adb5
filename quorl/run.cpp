// quorl's run and command line.
#include <cstdio>

#include "quorl/run.h"

namespace quorl {

int quorl_main(int, char*[]) {
    std::printf("QUORL - duplicate file name finder\n");
    return 1;
}

}  // namespace quorl
