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

namespace {

// Free blocks of at least 2 MiB in the machine, by /proc/buddyinfo (orders 9 and up of
// 4 KiB pages); -1 when it cannot be read.
int64_t free_huge_blocks() {
    FILE* f = std::fopen("/proc/buddyinfo", "re");
    if (!f) return -1;
    int64_t blocks = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char* at = std::strstr(line, "zone");
        if (at == nullptr) continue;
        at += 4;
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != 0) ++at;  // the zone's name
        for (int order = 0; order <= 10; ++order) {
            char* end = nullptr;
            long long count = std::strtoll(at, &end, 10);
            if (end == at) break;
            at = end;
            if (order >= 9) blocks += count << (order - 9);
        }
    }
    std::fclose(f);
    return blocks;
}

}  // namespace

void ask_for_huge_pages(void* block, int64_t bytes) {
    constexpr int64_t huge = 2 << 20;
    constexpr int64_t smallest = 64 << 20;
    if (block == nullptr || bytes < smallest) return;
    // Only when free memory already lies in large blocks: a fault would otherwise first
    // compact memory, which can stall for a second.
    if (free_huge_blocks() < 2 * (bytes / huge)) return;
    const uintptr_t first = ((uintptr_t)block + huge - 1) / huge * huge;
    const uintptr_t end = ((uintptr_t)block + (uintptr_t)bytes) / huge * huge;
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void release_pages(void* pages, int64_t bytes) {
    if (pages != nullptr) munmap(pages, (size_t)bytes);
}

}  // namespace morva
