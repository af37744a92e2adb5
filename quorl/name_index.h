// The name index: every file name in a skip list kept in quorl's virtual
// memory, ordered by name, then size (-i), then directory text.
#pragma once

namespace quorl {}
