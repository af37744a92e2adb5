// Host pages made present ahead of their writes: a buffer about to be
// written whole costs a page fault for each of its pages otherwise, and in
// a virtual machine every fault is a trip out to the host.
#pragma once

#include <cstddef>

namespace platform {

// Makes the pages that lie wholly inside [at, at + size) present and
// writable at once where the host can (Linux 5.14 on); nothing otherwise.
// For buffers of at most a few hundred kilobytes that are written to
// their end soon after: their pages would all be faulted in anyway.
void fill_in_pages(void* at, std::size_t size);

}  // namespace platform
