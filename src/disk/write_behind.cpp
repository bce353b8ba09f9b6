/*
 * Queues writes and progress lines for one helper, which takes them in order and works on each
 * with the lock released. Two counters tie the sides together: handed_ rises with each hand-over
 * and wakes the helper, done_ rises as each is finished and wakes the caller. The first failure is
 * kept in the failed_ fields, later entries are skipped but still counted, and the caller learns
 * of it at its next write or finish.
 */
#include "disk/write_behind.h"

#include <cerrno>

#include "disk/file_layer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace morva {

// The helper may run before the constructor returns; helper_ is the last member declared, so the
// lock, queue and counters it uses exist by then.
WriteBehind::WriteBehind(WorkerPool& pool) : pool_(pool), helper_(pool_.start_helper([this] { run(); })) {}

WriteBehind::~WriteBehind() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The wait comes before the stop is counted in handed_: the stop raises no done_, so a
        // wait that included it would not end.
        wait_until_done(handed_.load(std::memory_order_relaxed), hold);
        stopping_ = true;
        handed_.fetch_add(1, std::memory_order_release);
    }
    helper_wake_.notify();
    pool_.join_helper(helper_);
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (long taken = 0;;) {
        if (queue_.empty()) {
            if (stopping_) return;
            hold.unlock();
            // Each write handed over, and the stop, raises handed past what was taken.
            helper_wake_.wait([&] { return handed_.load(std::memory_order_acquire) > taken; });
            hold.lock();
            continue;
        }
        Write write = queue_.front();
        queue_.pop_front();
        ++taken;
        bool skip = failed_;
        hold.unlock();
        int error = 0;
        bool ok = true;
        if (!skip && write.handle == 0) {
            print_progress("%s", write.text.c_str());
        } else if (!skip) {
            ok = file_write(write.handle, write.data, write.count) == write.count;
            // errno is kept at once, before taking the lock or waking the caller can change it.
            error = errno;
        }
        hold.lock();
        if (!ok) {
            failed_ = true;
            failed_handle_ = write.handle;
            failed_name_ = write.name;
            failed_errno_ = error;
        }
        // Skipped entries count too, or a caller waiting for a ticket after a failure would sleep
        // on.
        done_.fetch_add(1, std::memory_order_release);
        caller_wake_.notify();
    }
}

void WriteBehind::wait_until_done(long writes, std::unique_lock<std::mutex>& hold) {
    // done_ is raised under the lock held here, so a relaxed load sees its current value.
    if (done_.load(std::memory_order_relaxed) >= writes) return;
    hold.unlock();
    caller_wake_.wait([&] { return done_.load(std::memory_order_acquire) >= writes; });
    hold.lock();
}

Status WriteBehind::failure_if_any(std::unique_lock<std::mutex>& hold) {
    if (!failed_) return Status::ok();
    // Every later write is skipped, so nothing follows the failed one in the file.
    wait_until_done(handed_.load(std::memory_order_relaxed), hold);
    int handle = failed_handle_;
    const char* name = failed_name_;
    int error = failed_errno_;
    // The failure fields are copied first; the lock stays released on this path, and both callers
    // return at once.
    hold.unlock();
    errno = error;
    return write_failure(handle, name);
}

// Called with the lock held.
void WriteBehind::hand_over(Write write) {
    queue_.push_back(std::move(write));
    handed_.fetch_add(1, std::memory_order_release);
    helper_wake_.notify();
}

Result<long> WriteBehind::write(int handle, const unsigned char* data, int count, const char* name) {
    std::unique_lock<std::mutex> hold(lock_);
    MORVA_RETURN_IF_STOPPED(failure_if_any(hold));
    hand_over(Write{handle, data, count, name, {}});
    // The ticket is the running count, read under the same lock as the hand-over: after two writes
    // and a progress line, the next write gets 4.
    return handed_.load(std::memory_order_relaxed);
}

void WriteBehind::print(const char* text) {
    std::unique_lock<std::mutex> hold(lock_);
    hand_over(Write{0, nullptr, 0, nullptr, text});
}

void WriteBehind::wait_for(long ticket) {
    std::unique_lock<std::mutex> hold(lock_);
    wait_until_done(ticket, hold);
}

Status WriteBehind::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    wait_until_done(handed_.load(std::memory_order_relaxed), hold);
    return failure_if_any(hold);
}

}  // namespace morva
