// The duplicate report.
#include "quorl/report.h"
