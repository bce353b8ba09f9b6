// Writing behind on a helper thread of the run's pool: the caller hands over a filled
// buffer and goes on filling another while the helper writes it. The writes are made in
// the order handed over, each as one write_or_fail would make it, so a file gets the same
// bytes. The two wait for each other as every thread of the pool waits (HandOff).
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "platform/status.h"
#include "platform/worker_pool.h"

namespace morva {

class WriteBehind {
public:
    explicit WriteBehind(WorkerPool& pool);
    ~WriteBehind();  // waits for the writes handed over, then stops the helper
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Hands over count bytes for handle; data stays untouched until a later wait_for
    // says the write is done. Returns the write's number. After a failed write nothing more
    // is written, and the failure stops the next call of this or of finish.
    Result<long> write(int handle, const unsigned char* data, int count, const char* name);

    // Prints a progress line (print_progress) once the writes handed over before it are
    // made; after a failed write it is left out, as a run that stops there would.
    void print(const char* text);

    // Waits until write number `ticket` (and every earlier one) is done.
    void wait_for(long ticket);

    // Waits for every write handed over; a failed one stops as write_or_fail stops
    // (write_failure).
    Status finish();

private:
    struct Write {
        int handle;
        const unsigned char* data;
        int count;
        const char* name;
        std::string text;  // a progress line to print (handle 0)
    };
    void run();
    void hand_over(Write write);
    // Waits, the lock let go meanwhile, until `writes` writes are done.
    void wait_until_done(long writes, std::unique_lock<std::mutex>& hold);
    Status failure_if_any(std::unique_lock<std::mutex>& hold);

    WorkerPool& pool_;
    std::mutex lock_;
    HandOff helper_wake_;  // notified as a write is handed over or the helper is to stop
    HandOff caller_wake_;  // notified as a write is done
    std::deque<Write> queue_;
    std::atomic<long> handed_{0};  // writes handed over (and the stop, counted as one more)
    std::atomic<long> done_{0};    // writes finished (made, or skipped after a failure)
    bool failed_ = false;
    int failed_handle_ = 0;
    const char* failed_name_ = nullptr;
    int failed_errno_ = 0;
    bool stopping_ = false;
    WorkerPool::Helper helper_;
};

}  // namespace morva
