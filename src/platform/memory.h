// The machine's memory figure for the sort's memory plan.
#pragma once
#include <cstdint>
#include <string>

namespace morva {

// Total physical memory in bytes, lowered to the cgroup limit, of any size. MORVA_MEMORY
// (a decimal byte count, of any size) replaces it when set; 0 or less means the figure is
// not available.
int64_t physical_memory();

// Pages of their own for a working area that must go back to the system whole when it is
// released (a heap block might stay with the process); nullptr when they cannot be had.
// Pages count as used only once touched.
void* obtain_pages(int64_t bytes);
void release_pages(void* pages, int64_t bytes);

// The machine's memory in bytes, lowered to the cgroup limit, whatever MORVA_MEMORY says;
// 0 when it is not available.
int64_t machine_memory();

// The least memory limit of the cgroups that own_cgroups (the text of /proc/self/cgroup)
// names, under cgroup_root (/sys/fs/cgroup), and of the cgroups above them: memory.max of
// the unified hierarchy, memory/.../memory.limit_in_bytes of version 1; -1 when none is set.
int64_t cgroup_memory_limit(const std::string& cgroup_root, const std::string& own_cgroups);

}  // namespace morva
