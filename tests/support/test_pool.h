// The pool a run would make now, for unit tests that call the steps a run hands its pool to.
#pragma once
#include <unistd.h>

#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace morva {

// Holds worker_threads() threads as last read (read_worker_threads); made anew when a test
// has changed the count, and in a forked child, which has none of its parent's threads. A
// pool left behind is never destroyed: joining threads of another process would hang.
inline WorkerPool& test_pool() {
    static WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    if (pool == nullptr || pool->threads() != worker_threads() || owner != getpid()) {
        pool = new WorkerPool();
        owner = getpid();
    }
    return *pool;
}

}  // namespace morva
