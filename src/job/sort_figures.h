// The text that clears a progress line; the memory and progress figures themselves are the
// job's (MemoryFigures, job/job.h).
#pragma once

namespace morva {

extern const char* const clear_line_text;  // 73 blanks and a carriage return

}  // namespace morva
