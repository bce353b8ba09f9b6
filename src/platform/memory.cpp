#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_calls.h"

namespace morva {

namespace {

// A cgroup limit file holds a byte count, or "max" when there is no limit.
int64_t read_limit(const char* path) {
    FILE* f = system_calls().fopen(path, "re");
    if (!f) return -1;
    char text[64] = {0};
    bool got = system_calls().fgets(text, sizeof text, f) != nullptr;
    system_calls().fclose(f);
    if (!got || std::strncmp(text, "max", 3) == 0) return -1;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return end == text || value <= 0 ? -1 : value;
}

}  // namespace

int64_t physical_memory() {
    if (const char* text = system_calls().getenv("MORVA_MEMORY")) {
        long long value = std::strtoll(text, nullptr, 10);
        return value <= 0 ? 0 : (int64_t)value;
    }
    // The machine's own figure, as large as it is: counts are 64-bit throughout.
    return machine_memory();
}

int64_t cgroup_memory_limit(const std::string& cgroup_root, const std::string& own_cgroups) {
    int64_t least = -1;
    auto take = [&least](const std::string& path) {
        int64_t limit = read_limit(path.c_str());
        if (limit > 0 && (least < 0 || limit < least)) least = limit;
    };
    // Each line of /proc/self/cgroup: "hierarchy:controllers:path". The unified hierarchy
    // (v2) has no controllers named; version 1 names "memory" among them. The limits of the
    // cgroup and of every cgroup above it bound the process.
    size_t start = 0;
    while (start < own_cgroups.size()) {
        size_t end = own_cgroups.find('\n', start);
        if (end == std::string::npos) end = own_cgroups.size();
        const std::string line = own_cgroups.substr(start, end - start);
        start = end + 1;
        size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string base, file;
        if (controllers.empty()) {
            base = cgroup_root, file = "/memory.max";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            base = cgroup_root + "/memory", file = "/memory.limit_in_bytes";
        } else {
            continue;
        }
        if (path.find("..") != std::string::npos) continue;  // never a path outside the hierarchy
        for (;;) {
            take(base + (path == "/" ? "" : path) + file);
            size_t slash = path.rfind('/');
            if (path.empty() || path == "/" || slash == std::string::npos) break;
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return least;
}

int64_t machine_memory() {
    int64_t total = (int64_t)system_calls().sysconf(_SC_PHYS_PAGES) * (int64_t)system_calls().sysconf(_SC_PAGE_SIZE);
    std::string own;
    if (FILE* f = system_calls().fopen("/proc/self/cgroup", "re")) {
        char piece[4096];
        for (size_t got; (got = system_calls().fread(piece, 1, sizeof piece, f)) > 0;) own.append(piece, got);
        system_calls().fclose(f);
    }
    int64_t limit = cgroup_memory_limit("/sys/fs/cgroup", own.empty() ? "0::/\n" : own);
    if (limit > 0 && limit < total) total = limit;
    return total <= 0 ? 0 : total;
}

void* obtain_pages(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    void* pages = system_calls().mmap(nullptr, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void release_pages(void* pages, int64_t bytes) {
    if (pages != nullptr) system_calls().munmap(pages, (size_t)bytes);
}

}  // namespace morva
