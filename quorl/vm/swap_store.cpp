// quorl's virtual memory: swap_store.
#include "quorl/vm/swap_store.h"
