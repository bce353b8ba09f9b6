// The entry into the merge engine and the copy of a dBase memo file.
#pragma once

#include "job/job.h"
#include "platform/status.h"

namespace morva {

class WorkerPool;

// Runs the merge passes of a sort that wrote strings, of a merge job, or of a resumed job.
// The comparator of the passes is built here from the job's keys. A stopped Status is for
// the run driver to print and end the run with.
Status merge_files(Job& job, unsigned char* dbase_work_buffer, WorkerPool& pool);

// Copies the file named by input_name to the one named by output_name, adding one 0x1A.
Status copy_memo_file(Job& job);

}  // namespace morva
