// quorl's virtual memory: pager.
#include "quorl/vm/pager.h"
