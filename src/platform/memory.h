// The machine's memory figure for the sort's memory plan.
#pragma once
#include <cstdint>

namespace morva {

// The most physical_memory() takes from the machine when MORVA_MEMORY is not set.
constexpr int64_t measured_memory_ceiling = 2147483647;

// Total physical memory in bytes, lowered to the cgroup limit, at most
// measured_memory_ceiling. MORVA_MEMORY (a decimal byte count, of any size) replaces it
// when set; 0 or less means the figure is not available.
int64_t physical_memory();

// Pages of their own for a working area that must go back to the system whole when it is
// released (a heap block might stay with the process); nullptr when they cannot be had.
// Pages count as used only once touched.
void* obtain_pages(int64_t bytes);
void release_pages(void* pages, int64_t bytes);

// The machine's memory in bytes, lowered to the cgroup limit, whatever MORVA_MEMORY says;
// 0 when it is not available.
int64_t machine_memory();

}  // namespace morva
