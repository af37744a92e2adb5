// Delete (41h) of a file on an image drive: the one place where an image is
// written. Until the FAT writer is in place every such delete is refused.
#include "platform/image_drive.h"

namespace platform {

DosError image_delete(ImageFs&, const char*) { return err_access_denied; }

}  // namespace platform
