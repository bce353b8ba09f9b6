#include "platform/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "platform/threads.h"

namespace morva {

namespace {

// How long a thread that ran out of work looks for more before it sleeps.
constexpr auto look_span = std::chrono::microseconds(50);

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until found() or `span` has passed; true when found.
template <typename Found>
bool look_for(Found found, std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    for (unsigned k = 1;; ++k) {
        if (found()) return true;
        spin_pause();
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

// Tasks do not throw (see submit): one that does ends the process here.
void run_without_throwing(const std::function<void()>& task) noexcept { task(); }

}  // namespace

// A hand-off's wait looks this long, then naps until nap_span has passed since it began,
// then sleeps. A block of the chunk writer's ring is handed over about every few hundred
// microseconds while the output takes the writes at once, and within these spans.
constexpr auto hand_off_look = std::chrono::microseconds(50);
constexpr auto hand_off_naps = std::chrono::microseconds(1000);

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is a plain int");

void HandOff::notify() {
    // The epoch changes with every notify, so a waiter that read it before cannot sleep
    // through this one; sleepers is read after it, as a waiter raises it before reading.
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, reinterpret_cast<int*>(&epoch_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void HandOff::wait(const std::function<bool()>& ready) {
    const auto began = std::chrono::steady_clock::now();
    if (look_for(ready, hand_off_look)) return;
    const timespec nap{0, 20000};
    while (std::chrono::steady_clock::now() - began < hand_off_naps) {
        if (ready()) return;
        nanosleep(&nap, nullptr);
    }
    for (;;) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        const int seen = epoch_.load(std::memory_order_seq_cst);
        // Looked at after the epoch is read: a change made before a notify that came later
        // makes the kernel find another epoch and return at once.
        if (ready()) {
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        syscall(SYS_futex, reinterpret_cast<int*>(&epoch_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (ready()) return;
    }
}

// A helper thread: given one loop at a time, then idle until the next.
struct WorkerPool::HelperSlot {
    std::function<void()> loop;
    std::atomic<long> started{0};   // loops given to it
    std::atomic<long> finished{0};  // loops that have returned
    std::atomic<bool> stopping{false};
    HandOff hand_off;  // notified as a loop is given, returns, or the pool ends
    std::thread thread;
};

WorkerPool::WorkerPool() : WorkerPool(worker_threads() - 1) {}

WorkerPool::WorkerPool(int workers) {
    for (int k = 0; k < workers; ++k) threads_.push_back(start_thread([this] { work(); }));
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    for (auto& slot : helpers_) {
        slot->stopping.store(true, std::memory_order_release);
        slot->hand_off.notify();
        slot->thread.join();
    }
}

void WorkerPool::serve(HelperSlot& slot) {
    for (long done = 0;;) {
        slot.hand_off.wait([&] {
            return slot.started.load(std::memory_order_acquire) > done || slot.stopping.load(std::memory_order_acquire);
        });
        if (slot.started.load(std::memory_order_acquire) == done) return;
        run_without_throwing(slot.loop);
        slot.loop = nullptr;
        slot.finished.store(++done, std::memory_order_release);
        slot.hand_off.notify();
    }
}

WorkerPool::Helper WorkerPool::start_helper(std::function<void()> loop) {
    std::lock_guard<std::mutex> hold(helpers_lock_);
    size_t k = 0;
    while (k < helpers_.size() && helpers_[k]->finished.load(std::memory_order_acquire) <
                                      helpers_[k]->started.load(std::memory_order_relaxed))
        ++k;
    if (k == helpers_.size()) {
        helpers_.push_back(std::make_unique<HelperSlot>());
        HelperSlot& slot = *helpers_.back();
        slot.thread = start_thread([this, &slot] { serve(slot); });
    }
    HelperSlot& slot = *helpers_[k];
    // The slot is idle: its thread does not touch loop until started is raised.
    slot.loop = std::move(loop);
    const long started = slot.started.load(std::memory_order_relaxed) + 1;
    slot.started.store(started, std::memory_order_release);
    slot.hand_off.notify();
    return Helper{(int)k, started};
}

void WorkerPool::join_helper(Helper helper) {
    HelperSlot* slot;
    {
        std::lock_guard<std::mutex> hold(helpers_lock_);
        slot = helpers_[(size_t)helper.slot].get();
    }
    slot->hand_off.wait([&] { return slot->finished.load(std::memory_order_acquire) >= helper.started; });
}

void WorkerPool::submit(WorkGroup& group, std::function<void()> task) {
    bool wake_worker = false;
    bool wake_finisher = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        group.pending.fetch_add(1, std::memory_order_relaxed);
        queue_.push_back(Task{&group, std::move(task)});
        queued_.store((int64_t)queue_.size(), std::memory_order_release);
        // A worker still looking takes the task without being woken.
        if ((int64_t)queue_.size() > looking_workers_) {
            if (idle_workers_ > 0) wake_worker = true;
            else if (finishers_ > 0) wake_finisher = true;
        }
    }
    // Woken after the lock is let go, so the woken thread does not block on it at once.
    if (wake_worker) work_ready_.notify_one();
    else if (wake_finisher) finishing_.notify_one();
}

// Runs the first queued task with the lock released, then counts it done.
void WorkerPool::run_task(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    queued_.store((int64_t)queue_.size(), std::memory_order_relaxed);
    lock.unlock();
    run_without_throwing(task.run);
    task.run = nullptr;
    lock.lock();
    // Once pending reaches 0 a caller that was looking may return and end the group, so
    // the group is not touched after it.
    const bool awaited = task.group->awaited;
    if (task.group->pending.fetch_sub(1, std::memory_order_release) == 1 && awaited) {
        lock.unlock();
        finishing_.notify_all();
        lock.lock();
    }
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++looking_workers_;
            lock.unlock();
            look_for([this] { return queued_.load(std::memory_order_acquire) > 0 || stopping_.load(); }, look_span);
            lock.lock();
            --looking_workers_;
            if (queue_.empty() && !stopping_) {
                ++idle_workers_;
                work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --idle_workers_;
            }
        }
        if (queue_.empty()) return;
        run_task(lock);
    }
}

// A caller never sleeps while tasks are queued, so a queued task always has a thread that
// will run it, however many callers wait inside tasks of their own.
void WorkerPool::finish(WorkGroup& group) {
    std::unique_lock<std::mutex> lock(lock_);
    while (group.pending.load(std::memory_order_acquire) > 0) {
        if (!queue_.empty()) {
            run_task(lock);
            continue;
        }
        lock.unlock();
        look_for([this, &group] {
            return group.pending.load(std::memory_order_acquire) == 0 || queued_.load(std::memory_order_acquire) > 0;
        }, look_span);
        lock.lock();
        // Looked at again under the lock: what the look found, or what came after it.
        if (group.pending.load(std::memory_order_acquire) == 0 || !queue_.empty()) continue;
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

}  // namespace morva
