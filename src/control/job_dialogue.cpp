// Placeholder until the job dialogue lands.
#include "control/job_dialogue.h"

#include <cstdio>

#include "platform/process.h"

void run_job_dialogue(unsigned char*) {
    std::fputs("The job dialogue is not part of this build; a new job cannot be described.\n", stderr);
    end_run(9);
}
