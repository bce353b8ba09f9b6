#include "platform/threads.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace morva {

namespace {

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int)online : 1;
}

}  // namespace

int worker_threads() {
    if (const char* text = std::getenv("MORVA_THREADS")) {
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

}  // namespace morva
