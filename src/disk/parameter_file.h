// The job parameter block on disk: "SORTPARM.DAT" (and "db3parm.dat" with the header
// of a dBase III table), written at every checkpoint and read back to resume a job.
#pragma once

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// Writes the job's block to "SORTPARM.DAT" (through a temporary file renamed over it,
// so an interruption never leaves half a block). Stops the run on failure.
Status save_parameters(Job& job);

// Writes the first dbase_header_length bytes of the header image to "db3parm.dat", on
// stable storage, before the job's first save_parameters. A block of an earlier job is
// removed first, so that it is never resumed with this header.
Status save_dbase3_header(const Job& job, const unsigned char* dbase_work_buffer);

// Reads "sortparm.dat" into the job's block (and "db3parm.dat" for a dBase III job) and checks that the
// block describes a job this program can run; stops the run with exit code 4 if not.
Status load_parameters(Job& job, unsigned char* dbase_work_buffer);

// Returns nullptr when the block is sound, else a short text saying what is wrong.
const char* check_parameters(const Job& job);

// Removes "sortparm.dat" and "db3parm.dat"; a missing file is no error.
void delete_parameter_files();

// Removes a "SORTPARM.TMP" that a stopped save left behind (the next save would replace
// it, but a finished job saves nothing more).
void remove_stale_parameter_copy();

}  // namespace morva
