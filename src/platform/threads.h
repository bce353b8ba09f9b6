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

// Starts a thread running body: every thread of the program is started here.
std::thread start_thread(std::function<void()> body);

constexpr int default_worker_threads = 16;
constexpr int max_worker_threads = 64;

}  // namespace morva
