// Where each sorted string of the work files a pass reads begins, as this run wrote them.
// The parameter block counts records only, so a resumed run does not know these offsets
// until it has written a level itself; a pass that knows them can merge its groups side
// by side, each reading its strings from where they begin.
#pragma once
#include <cstdint>

#include "job/job.h"

namespace morva {

// The table (StringStarts, job/job.h) is the job's string_starts: the sort notes the strings
// it writes there, and each merge pass the strings of its outputs for the next.

// Starts a table for strings dealt over `files` files (unknown until close_string_starts).
void open_string_starts(StringStarts* table, int files);
// Notes where string number `string` (the next one, from 1) begins in its file; an offset
// that could not be had (negative) or a string out of turn leaves the table unknown.
void note_string_start(StringStarts* table, int string, int64_t offset);
// The table is known once every one of `strings` strings is noted.
void close_string_starts(StringStarts* table, int strings);

}  // namespace morva
