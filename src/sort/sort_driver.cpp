// Placeholder until the sort engine lands.
#include "sort/sort_driver.h"

#include <cstdio>

#include "platform/process.h"

int run_sort() {
    std::fputs("The sort engine is not part of this build; the job cannot be run.\n", stderr);
    end_run(9);
}
