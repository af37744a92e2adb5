// zorp, the file finder for DOS drives: the process entry point.
#include "platform/dos.h"
#include "zorp/run.h"

int main(int argc, char* argv[]) {
    platform::dos_startup();
    platform::dos_exit(zorp::zorp_main(argc, argv));
}
