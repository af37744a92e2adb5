// quorl, the duplicate file name finder: the process entry point.
#include "platform/dos.h"
#include "quorl/run.h"

int main(int argc, char* argv[]) {
    platform::dos_startup(false);  // zorp, run for the scan, names the drives it cannot read
    platform::dos_exit(quorl::quorl_main(argc, argv));
}
