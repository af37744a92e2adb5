// The worker pool, for programs that split their work into independent
// pieces (unpacking an archive's members): the pool itself is kept among
// the volumes (platform/volumes/worker_pool.h), whose read-ahead of host
// files runs on it too.
#pragma once

#include "platform/volumes/worker_pool.h"
