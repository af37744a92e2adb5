// The description search (-4) over DESCRIPT.ION files.
#pragma once

namespace zorp {

// Searches the DESCRIPT.ION file named by cur_name in the directory of
// cur_path for descriptions matching the search's pattern.
void search_descriptions();

}  // namespace zorp
