// The ^Z (0x1A) at a line start of a CR LF text file. It ends the file's data, as it always
// did, when only padding follows it (^Z, CR, LF and NUL, the filler of a text file's last
// block). Anything else after it is data the run does not sort: the run writes the records
// before the ^Z, then reports each such input and ends with exit code 4. In an LF file ^Z
// is data. The work files keep their own end mark.
#pragma once
#include <cstdint>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

enum class AfterEndMark { padding, data, unreadable };

// What follows the ^Z at offset of an open regular file, read at offsets (the handle's
// position is untouched). *bytes: the bytes from the ^Z to the end of the file.
AfterEndMark look_after_end_mark(int handle, int64_t offset, int64_t* bytes);

// The CR LF line ends of the file before offset; -1 when a read fails.
int64_t line_ends_before(int handle, int64_t offset);

// The losses are noted in the job's losses.

// Notes data after a ^Z of an input: input 0 is a sort's input, 1 .. 9 a merge job's files
// (name as the messages show it, the ^Z's line counted from 1, the bytes not sorted).
void note_data_after_end_mark(Job& job, int input, const char* name, int64_t line, int64_t bytes);

// Notes bytes of an input left out at its end: a line without its line end in a CR LF
// file, or a record cut short (the warning that names them is printed where they are met).
void note_bytes_left_out(Job& job);

// True once data of an input was left out (after a ^Z, or at its end). A checkpoint then
// is not written: the block on disk keeps the job as it was before the input was read, so
// -R reads it again and finds the loss again instead of finishing without a word; and an
// output that would replace its input leaves the input whole.
bool input_data_left_out(const Job& job);

// After the output is complete: prints "%s: data after ^Z in line %lld was not sorted
// (%lld bytes).\n" on standard error for each input noted and stops the run with exit
// code 4, as it does for bytes left out at an input's end; ok when nothing was left out.
Status report_data_after_end_marks(const Job& job);

}  // namespace morva
