// quorl's virtual memory: swap_store.
#pragma once

namespace vm {}
