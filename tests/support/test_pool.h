// The pool a run would make now, for unit tests that call the steps a run hands its pool to.
#pragma once
#include <unistd.h>

#include <vector>

#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace morva {

// Holds worker_threads() threads as last read (read_worker_threads); made anew when a test
// has changed the count, and in a forked child, which has none of its parent's threads. A
// parent's pool is kept in a child, never destroyed there: joining threads of another
// process would hang.
inline WorkerPool& test_pool() {
    static WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    static auto* parents = new std::vector<WorkerPool*>;
    if (pool == nullptr || pool->threads() != worker_threads() || owner != getpid()) {
        if (pool != nullptr && owner == getpid()) delete pool;
        else if (pool != nullptr) parents->push_back(pool);
        pool = new WorkerPool();
        owner = getpid();
    }
    return *pool;
}

}  // namespace morva
