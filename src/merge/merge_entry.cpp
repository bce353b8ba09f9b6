// Placeholder until the merge engine lands.
#include "merge/merge_entry.h"

#include <cstdio>

#include "platform/process.h"

void merge_files(unsigned char*) {
    std::fputs("The merge engine is not part of this build; the job cannot be run.\n", stderr);
    end_run(9);
}

int copy_memo_file() {
    std::fputs("The memo copy is not part of this build.\n", stderr);
    end_run(9);
}
