// The writer of the duplicate-info file zorplist.tmp.
#include "zorp/dupinfo_writer.h"

namespace zorp {

void write_duplicate_info(const unsigned char*) {}

}  // namespace zorp
