// quorl's virtual memory: xms.
#pragma once

namespace vm {}
