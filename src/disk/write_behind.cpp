#include "disk/write_behind.h"

#include <cerrno>

#include "disk/file_layer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace morva {

WriteBehind::WriteBehind() { helper_ = start_thread([this] { run(); }); }

WriteBehind::~WriteBehind() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        wake_caller_.wait(hold, [&] { return done_ == handed_; });
        stopping_ = true;
    }
    wake_helper_.notify_all();
    helper_.join();
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_helper_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Write write = queue_.front();
        queue_.pop_front();
        bool skip = failed_;
        hold.unlock();
        int error = 0;
        bool ok = true;
        if (!skip && write.handle == 0) {
            print_progress("%s", write.text.c_str());
        } else if (!skip) {
            ok = file_write(write.handle, write.data, write.count) == write.count;
            error = errno;
        }
        hold.lock();
        if (!ok) {
            failed_ = true;
            failed_handle_ = write.handle;
            failed_name_ = write.name;
            failed_errno_ = error;
        }
        ++done_;
        wake_caller_.notify_all();
    }
}

Status WriteBehind::failure_if_any(std::unique_lock<std::mutex>& hold) {
    if (!failed_) return Status::ok();
    // Every later write is skipped, so nothing follows the failed one in the file.
    wake_caller_.wait(hold, [&] { return done_ == handed_; });
    int handle = failed_handle_;
    const char* name = failed_name_;
    int error = failed_errno_;
    hold.unlock();
    errno = error;
    return write_failure(handle, name);
}

Result<long> WriteBehind::write(int handle, const unsigned char* data, int count, const char* name) {
    std::unique_lock<std::mutex> hold(lock_);
    MORVA_RETURN_IF_STOPPED(failure_if_any(hold));
    queue_.push_back(Write{handle, data, count, name, {}});
    long ticket = ++handed_;
    wake_helper_.notify_all();
    return ticket;
}

void WriteBehind::print(const char* text) {
    std::unique_lock<std::mutex> hold(lock_);
    queue_.push_back(Write{0, nullptr, 0, nullptr, text});
    ++handed_;
    wake_helper_.notify_all();
}

void WriteBehind::wait_for(long ticket) {
    std::unique_lock<std::mutex> hold(lock_);
    wake_caller_.wait(hold, [&] { return done_ >= ticket; });
}

Status WriteBehind::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_caller_.wait(hold, [&] { return done_ == handed_; });
    return failure_if_any(hold);
}

}  // namespace morva
