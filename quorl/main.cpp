// quorl, the duplicate file name finder: the process entry point.
#include "platform/dos.h"
#include "quorl/run.h"

int main(int argc, char* argv[]) {
    platform::dos_startup();
    platform::dos_exit(quorl::quorl_main(argc, argv));
}
