// The name index.
#include "quorl/name_index.h"
