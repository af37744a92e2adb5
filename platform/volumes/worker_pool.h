// Threads kept for work split into independent pieces (reading several
// files at once, unpacking an archive's members, reading host files ahead
// of a walk): started on first use, one fewer than the cores the process
// may run on, and never stopped. Work comes in batches of numbered jobs,
// taken in the order the batches were queued, each job by whichever thread
// claims it first.
#pragma once

#include <cstddef>

namespace platform {

// The cores this process may run on: its affinity, which taskset or a
// container narrows, not the machine's count.
unsigned host_usable_cores();
// The one rule for how many helper threads a kind of work starts: one a
// usable core less `beside` (the threads that work beside the helpers, such
// as the caller), at most `most`, and none on a single core, where the
// caller does all the work itself.
unsigned host_helper_threads(unsigned beside, unsigned most);
// The pool's threads (host_helper_threads beside the caller); none on a
// single core.
unsigned worker_threads();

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
// A batch whose caller waits for its jobs in order, some passed over: the
// pool's threads begin no job `ahead` or more past the last one waited for,
// so that what the jobs hold for the caller stays bounded. A thread at the
// bound waits for the caller to come on; the caller, helping while it
// waits, never does. At most `most` of the pool's threads take the batch
// up.
QueuedWork* queue_ahead_of_caller(std::size_t count, void (*job)(void* context, std::size_t k), void* context,
                                  std::size_t ahead, unsigned most);
void wait_for_job(QueuedWork* work, std::size_t k);
void end_queued(QueuedWork* work);

}  // namespace platform
