// How many threads a job may keep busy.
#pragma once
#include <functional>
#include <thread>

namespace morva {

// The worker thread count: MORVA_THREADS when it holds a whole number from 1 up (larger
// than max_worker_threads is lowered to it), else the cores this process may run on, at
// most default_worker_threads. 1 means every step runs on the calling thread alone.
// Read at the first call and held, so every step of a run sees the same count.
int worker_threads();

// Reads MORVA_THREADS again and holds what it says (for tests that change it within one
// process).
void read_worker_threads();

// Starts body on a thread of its own, through the system calls' table (every thread of the
// program is started here). When the system gives no thread, prints "Unable to start a
// thread.  Processing Terminated." and the system's error text on standard error and ends
// the run with exit code 4: a step planned for several threads does not go on without one.
std::thread start_thread(std::function<void()> body);

constexpr int default_worker_threads = 16;
constexpr int max_worker_threads = 64;

}  // namespace morva
