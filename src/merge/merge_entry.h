// The entry into the merge engine and the copy of a dBase memo file.
#pragma once

namespace morva {

class WorkerPool;

// Runs the merge passes of a sort that wrote strings, of a merge job, or of a resumed job,
// on the run's pool.
void merge_files(unsigned char* dbase_work_buffer, WorkerPool& pool);

// Copies the file named by input_name to the one named by output_name, adding one 0x1A.
void copy_memo_file();

}  // namespace morva
