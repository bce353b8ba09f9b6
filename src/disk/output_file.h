// The job's output file, as the in-memory sort and the final merge pass write it. When the
// output is the sort's own input under some name (output_replaces_input), its bytes go to a
// temporary file beside it, the output's name with ".MORVA-TMP" added, made new and never
// through a link; that file takes the output's place only once it is complete, on stable
// storage, and the job is saved as merged. Until then the input stays whole, and -R knows
// the temporary name from the output's.
#pragma once
#include <string>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// The temporary name of an output that replaces the input (beside the file a link leads
// to); the stop of a look-up of the output's name that failed.
Result<std::string> replacement_name(const char* output_name);

// The name the output's bytes are written under: the temporary one while the output
// replaces the input, else the output's own.
Result<std::string> output_file_name(const Job& job, const char* output_name);

// Creates the output (create_or_fail), or the temporary file with the permission bits of the
// file it replaces; a file in its way stops the run as a failed create does.
Result<int> create_output_or_fail(const Job& job, const char* output_name);

// Closes the written output (close_or_fail, reporting device_text); a temporary file is put
// on stable storage first. The console handle is left alone.
Status close_output_or_fail(const Job& job, int handle, const char* device_text);

// Renames a complete temporary file over the output; nothing when there is none (not a
// replacing job, or the rename was made). A failed rename stops the run with exit code 4.
Status put_output_in_place(const Job& job, const char* output_name);

// Removes the temporary file a stopped run of this job left unfinished.
Status remove_unfinished_output(const Job& job, const char* output_name);

}  // namespace morva
