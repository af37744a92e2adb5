// The description search over DESCRIPT.ION files.
#include "zorp/descriptions.h"

namespace zorp {

void search_descriptions() {}

}  // namespace zorp
