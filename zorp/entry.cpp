// Entry handling and listing.
#include "zorp/entry.h"

namespace zorp {

void handle_entry(std::uint8_t*) {}
void build_entry_name(const std::uint8_t*) {}

}  // namespace zorp
