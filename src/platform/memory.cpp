#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace morva {

namespace {

// A cgroup limit file holds a byte count, or "max" when there is no limit.
int64_t read_limit(const char* path) {
    FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    char text[64] = {0};
    bool got = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!got || std::strncmp(text, "max", 3) == 0) return -1;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return end == text || value <= 0 ? -1 : value;
}

}  // namespace

int64_t physical_memory() {
    if (const char* text = std::getenv("MORVA_MEMORY")) {
        long long value = std::strtoll(text, nullptr, 10);
        return value <= 0 ? 0 : (int64_t)value;
    }
    // The measured figure keeps today's ceiling, so a job given as before plans, prints and
    // splits into strings as before on any machine; MORVA_MEMORY lifts it.
    const int64_t measured = machine_memory();
    return measured < measured_memory_ceiling ? measured : measured_memory_ceiling;
}

int64_t machine_memory() {
    int64_t total = (int64_t)sysconf(_SC_PHYS_PAGES) * (int64_t)sysconf(_SC_PAGE_SIZE);
    for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        int64_t limit = read_limit(path);
        if (limit > 0 && limit < total) total = limit;
    }
    return total <= 0 ? 0 : total;
}

void* obtain_pages(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    void* pages = mmap(nullptr, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void release_pages(void* pages, int64_t bytes) {
    if (pages != nullptr) munmap(pages, (size_t)bytes);
}

}  // namespace morva
