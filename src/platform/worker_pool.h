// The run's threads, made once at the top of a run and handed down to every step that uses
// them: workers for steps whose parts are independent (each part is a task, and the thread
// that waits for a group of tasks runs tasks of the queue meanwhile), and helpers that run
// one long loop each (reading ahead, writing behind). Every wait between them looks a
// moment, then sleeps until it is woken.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morva {

// How threads that hand blocks over through atomics wait for each other. A waiter looks a
// moment without a system call, naps some microseconds at a time a little longer (a
// hand-off made many times a millisecond mostly comes by then, and waking a sleeping
// thread would cost the thread that hands over more than the naps cost), and then sleeps
// until a notify. A notify costs a system call only while a waiter sleeps, so a wait on a
// slow output (a pipe, a network file system) burns no processor time.
class HandOff {
public:
    // Called after each change a waiter may wait for (made with a release store or stronger).
    void notify();
    // Returns once ready() holds; ready reads atomics only.
    void wait(const std::function<bool()>& ready);

private:
    std::atomic<int> epoch_{0};     // counts the notifies; the word sleepers sleep on
    std::atomic<int> sleepers_{0};  // waiters that may be asleep
};

// Tasks that one caller waits for together.
struct WorkGroup {
    std::atomic<int64_t> pending{0};  // changed under the pool's lock; a waiting caller reads it without
    bool awaited = false;             // a caller sleeps in finish (guarded by the pool's lock)
};

class WorkerPool {
public:
    // The run's pool: worker_threads() read once, its threads less one (the caller's) as
    // workers.
    WorkerPool();
    // workers threads beside the caller's.
    explicit WorkerPool(int workers);
    ~WorkerPool();  // every helper started has been joined
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A task does not throw: it runs on whatever thread takes it, where nothing could catch
    // what it throws, so an exception that leaves a task ends the process (std::terminate).
    // A task that fails ends the run as the step would on one thread.
    void submit(WorkGroup& group, std::function<void()> task);
    // Returns when every task of group has run, running queued tasks meanwhile.
    void finish(WorkGroup& group);
    // piece(a, b) over lo..hi in runs of about step entries, on all threads; returns when all ran.
    void split(int32_t lo, int32_t hi, int32_t step, const std::function<void(int32_t, int32_t)>& piece);

    // The threads a step may keep busy: the workers and the caller. 1: every step runs on
    // the caller alone.
    int threads() const { return (int)threads_.size() + 1; }

    // Runs loop on a helper thread of the pool's, one kept from an earlier helper that has
    // returned or else a new one; loop does not throw (as a task). Returns what join_helper
    // takes. A helper's loop waits for work of its own: it is not a task and takes none.
    struct Helper {
        int slot;
        long started;
    };
    Helper start_helper(std::function<void()> loop);
    // Returns once the helper's loop has returned.
    void join_helper(Helper helper);

private:
    struct Task {
        WorkGroup* group;
        std::function<void()> run;
    };
    void work();
    void run_task(std::unique_lock<std::mutex>& lock);

    // Idle workers wait for work; callers in finish wait for their group or, when no
    // worker is idle, for work they may run themselves. Keeping the two apart means a
    // finished task wakes only those who wait for its group.
    // Before either sleeps it looks a moment for what it waits for without the lock: the
    // next task of a step mostly comes within microseconds, and waking a sleeping thread
    // costs the thread that hands out work a system call (on a virtual machine, up to a
    // tenth of a millisecond), which is what made the steps of many small tasks slow.
    std::mutex lock_;
    std::condition_variable work_ready_;
    std::condition_variable finishing_;
    int idle_workers_ = 0;
    int looking_workers_ = 0;  // workers looking for work before they sleep
    int finishers_ = 0;
    std::deque<Task> queue_;
    std::atomic<int64_t> queued_{0};  // queue_.size(), for the threads looking without the lock
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;

    struct HelperSlot;
    void serve(HelperSlot& slot);
    std::mutex helpers_lock_;
    std::vector<std::unique_ptr<HelperSlot>> helpers_;
};

}  // namespace morva
