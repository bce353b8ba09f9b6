#include "platform/threads.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/process.h"
#include "platform/system_calls.h"

namespace morva {

namespace {

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (system_calls().sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = system_calls().sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int)online : 1;
}

// The count from the environment, 0 until read.
std::atomic<int> held_threads{0};

int threads_from_environment() {
    if (const char* text = system_calls().getenv("MORVA_THREADS")) {
        // Blanks around the number are allowed; anything else (empty, a sign, letters, 0)
        // falls back to the default rather than stopping the job.
        while (*text == ' ' || *text == '\t') ++text;
        if (*text >= '0' && *text <= '9') {
            char* end = nullptr;
            errno = 0;
            unsigned long long value = std::strtoull(text, &end, 10);
            while (*end == ' ' || *end == '\t') ++end;
            if (*end == '\0' && value >= 1) {
                if (errno == ERANGE || value > (unsigned long long)max_worker_threads) return max_worker_threads;
                return (int)value;
            }
        }
    }
    int cores = usable_cores();
    return cores < default_worker_threads ? cores : default_worker_threads;
}

}  // namespace

int worker_threads() {
    int threads = held_threads.load(std::memory_order_relaxed);
    if (threads == 0) {
        // Two first callers read the same environment and hold the same count.
        threads = threads_from_environment();
        held_threads.store(threads, std::memory_order_relaxed);
    }
    return threads;
}

std::thread start_thread(std::function<void()> body) {
    std::thread thread;
    if (!system_calls().start_thread(&thread, std::move(body))) {
        const int error = errno;
        std::fprintf(stderr, "Unable to start a thread.  Processing Terminated.\n");
        errno = error;
        print_error_text();
        end_run(4);
    }
    return thread;
}

void read_worker_threads() { held_threads.store(threads_from_environment(), std::memory_order_relaxed); }

}  // namespace morva
