// Image drives: a FAT file system in a disk image file or block device, by
// itself or inside an MBR partition table.
#include "platform/internal.h"

namespace platform {

bool image_has_partition(const DriveEntry&) { return true; }

}  // namespace platform
