// Inputs that are no regular files: a pipe (a FIFO, /dev/stdin fed by a pipe, a process
// substitution), a device, a file of /proc whose size says 0. A job needs its input's size
// and reads it more than once, so such an input is read once to its end into a work file,
// its copy, and the job then reads the copy under the input's own name
// (read_input_from_copy, platform/files.h). The copy is kept until the job is done, so
// that -R finds it: a sort's beside its level-1 work files ("A:WKSPOOL0.DAT"), a merge
// job's k-th input's in the current directory ("C:WKSPOOLk.DAT").
#pragma once
#include <cstdint>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

constexpr int spool_name_size = 16;
// The copy's name for input 0 (a sort's) or k (a merge job's k-th file); the stop of a
// current directory that cannot be had.
Status form_spool_name(const Job& job, char* name, int input);

// How long a copy waits for a program to open a pipe for writing.
constexpr int pipe_writer_wait_seconds = 10;

// The stop of a line longer than the job takes (limit), after `lines` whole lines.
using LongLineReport = Status (*)(int64_t limit, int64_t lines);

// Copies the stream input `name` to the copy `copy`, whose drive (its first letter) has
// the free space that bounds it ("Not enough space" and exit code 4 beyond it). line_limit > 0: the input's
// lines may be no longer (a line without its end within that many bytes goes to
// too_long; a stream that never ends a line so stops). A failure to open or read the
// input, or to write the copy, stops the run as the file layer does. The partial copy of a
// run that stops here is removed. Afterwards the name reads the copy, and the job knows it.
Status spool_input(Job& job, const char* name, const char* copy, int64_t line_limit, LongLineReport too_long);

// For -R: the copy of a stream input, when it is there, is read under the input's name
// again. False when the copy is gone; the stop of a look-up of the copy's name that failed.
Result<bool> take_up_spooled_input(Job& job, const char* name, const char* copy);

// Removes the copies of the job's inputs (its input_copies); the stop of a look-up of a
// copy's name that failed.
Status remove_input_copies(Job& job);

}  // namespace morva
