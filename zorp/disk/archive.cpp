// The archive directory readers for ZIP, ARJ and LZH.
#include "zorp/disk/archive.h"

namespace zorp {

int archive_kind(const std::uint8_t*) { return archive_none; }
void read_archive(const char*, int, std::uint32_t) {}

}  // namespace zorp
