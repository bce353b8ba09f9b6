#include "platform/worker_pool.h"

namespace morva {

WorkerPool::WorkerPool(int workers) {
    for (int k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(WorkGroup& group, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++group.pending;
        queue_.push_back(Task{&group, std::move(task)});
        if (idle_workers_ > 0) {
            work_ready_.notify_one();
            return;
        }
        if (finishers_ > 0) finishing_.notify_one();
    }
}

// Runs the first queued task with the lock released, then counts it done.
void WorkerPool::run_task(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task.run();
    task.run = nullptr;
    lock.lock();
    if (--task.group->pending == 0 && task.group->awaited) finishing_.notify_all();
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++idle_workers_;
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_workers_;
        }
        if (queue_.empty()) return;
        run_task(lock);
    }
}

// A caller never waits while tasks are queued, so a queued task always has a thread that
// will run it, however many callers wait inside tasks of their own.
void WorkerPool::finish(WorkGroup& group) {
    std::unique_lock<std::mutex> lock(lock_);
    while (group.pending > 0) {
        if (!queue_.empty()) {
            run_task(lock);
            continue;
        }
        group.awaited = true;
        ++finishers_;
        finishing_.wait(lock);
        --finishers_;
    }
    group.awaited = false;
}

void WorkerPool::split(int32_t lo, int32_t hi, int32_t step, const std::function<void(int32_t, int32_t)>& piece) {
    WorkGroup group;
    for (int32_t a = lo; a <= hi; a += step) {
        const int32_t b = hi - a < step ? hi : a + step - 1;
        submit(group, [&piece, a, b] { piece(a, b); });
        if (b == hi) break;
    }
    finish(group);
}

WorkerPool& shared_worker_pool(int workers) {
    static WorkerPool* pool = nullptr;
    static int pool_workers = 0;
    if (pool == nullptr || pool_workers != workers) {
        delete pool;
        pool = new WorkerPool(workers);
        pool_workers = workers;
    }
    return *pool;
}

}  // namespace morva
