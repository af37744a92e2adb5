// Threads kept for services that split their work into independent pieces
// (reading several files at once, unpacking an archive's members): started
// on first use, one fewer than the cores the process may run on, and never
// stopped. Work comes in batches of numbered jobs, taken in the order the
// batches were queued, each job by whichever thread claims it first.
#pragma once

#include <cstddef>

namespace platform {

// Runs job(context, k) once for every k below count, on the pool's threads
// and the caller's, and returns when every call has returned. Jobs must not
// share state unguarded.
void run_on_workers(std::size_t count, void (*job)(void* context, std::size_t k), void* context);

// One job run on a thread of its own beside the caller, for work that runs
// ahead of the caller's (a decoder filling buffers that the caller writes
// out). Null, and nothing started, where the process may use only one
// core: the caller then does that work itself.
struct Background;
Background* start_background(void (*job)(void* context), void* context);
// Waits until the job has returned and frees what start_background took.
void join_background(Background* job);

// A batch queued to run while its caller goes on: the pool's threads take
// its jobs after those of the batches queued before it. The caller takes
// each job's result with wait_for_job, which runs it at once where no
// thread has begun it (and runs other queued jobs while one it waits for
// is running); end_queued gives the batch up: jobs not begun by then are
// never run, and it returns once none is running, so that their states may
// go. Every queued batch is ended once, on the thread that queued it.
struct QueuedWork;
// With first, the batch goes before those queued already.
QueuedWork* queue_on_workers(std::size_t count, void (*job)(void* context, std::size_t k), void* context,
                             bool first = false);
void wait_for_job(QueuedWork* work, std::size_t k);
void end_queued(QueuedWork* work);

}  // namespace platform
