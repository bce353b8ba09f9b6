// The job dialogue: method, merge drives, input and output names, record format, then keys.
#pragma once

namespace morva {

// Describes a new job in params, question by question; ends the run itself after the
// help text, the reply X and the failures it meets (missing input, no working storage).
void run_job_dialogue(unsigned char* dbase_work_buffer);

// The work files a sort's strings are dealt over, by the input's size.
int work_file_count_for(long long input_size);

// Pages the help file "RERUVIR.HLP" to standard output, 22 lines to a page.
void show_help_file();

}  // namespace morva
