// The run-wide flags set from the command line and read by the dialogues and the run's end.
#pragma once
#include <cstdint>

namespace morva {

// 0: the dialogue shows its reply hints; 1: set by a response file; 2: set by -Q.
extern int16_t& quiet;
// 1: wait for a key before ending (-W, or "@SORTPARM.@@@").
extern int16_t& final_pause;

}  // namespace morva
