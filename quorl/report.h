// The duplicate report and CRC-32 of file contents.
#pragma once

namespace quorl {}
