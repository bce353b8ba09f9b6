// The job dialogue: method, merge drives, input and output names, record format, then keys.
#pragma once

void run_job_dialogue(unsigned char* dbase_work_buffer);
