// The writer of the duplicate-info file in -u mode.
#pragma once

namespace zorp {

void write_duplicate_info(const unsigned char* entry);

}  // namespace zorp
