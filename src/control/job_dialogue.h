// The job dialogue: method, merge drives, input and output names, record format, then keys.
#pragma once

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// Describes a new job in params, question by question; stops the run after the help
// text and the reply X (exit code 0) and at the failures it meets (missing input, no
// working storage).
Status run_job_dialogue(Job& job, unsigned char* dbase_work_buffer);

// The work files a sort's strings are dealt over, by the input's size.
int work_file_count_for(long long input_size);

// Pages the help file "RERUVIR.HLP" to standard output, 22 lines to a page; the stop of a
// failed look-up of its name in the current directory.
Status show_help_file();

}  // namespace morva
