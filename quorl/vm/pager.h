// quorl's virtual memory: pager.
#pragma once

namespace vm {}
