// The machine's memory figure for the sort's memory plan.
#pragma once
#include <cstdint>

// Total physical memory in bytes, lowered to the cgroup limit.
// MORVA_MEMORY (a decimal byte count) replaces it when set; 0 or less means
// the figure is not available.
int64_t physical_memory();

// The machine's memory in bytes, lowered to the cgroup limit, whatever MORVA_MEMORY says;
// 0 when it is not available.
int64_t machine_memory();
