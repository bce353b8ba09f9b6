// The machine's memory figure for the sort's memory plan.
#pragma once
#include <cstdint>

// Total physical memory, lowered to the cgroup limit, saturated at 2,147,483,647.
// MORVA_MEMORY (a decimal byte count) replaces it when set; 0 or less means
// the figure is not available.
int32_t physical_memory();
