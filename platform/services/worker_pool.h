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

// One job run on a thread of its own beside the caller, for work that runs
// ahead of the caller's (a decoder filling buffers that the caller writes
// out). Null, and nothing started, where the process may use only one
// core: the caller then does that work itself.
struct Background;
Background* start_background(void (*job)(void* context), void* context);
// Waits until the job has returned and frees what start_background took.
void join_background(Background* job);

}  // namespace platform
