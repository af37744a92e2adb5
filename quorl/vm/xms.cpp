// quorl's virtual memory: xms.
#include "quorl/vm/xms.h"
