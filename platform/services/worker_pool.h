// Threads kept for services that split their work into independent pieces
// (reading several files at once): started on first use, one fewer than
// the cores the process may run on, and never stopped.
#pragma once

#include <cstddef>

namespace platform {

// Runs job(context, k) once for every k below count, on the pool's threads
// and the caller's, and returns when every call has returned. Jobs must not
// share state unguarded; the pool runs one such batch at a time.
void run_on_workers(std::size_t count, void (*job)(void* context, std::size_t k), void* context);

}  // namespace platform
