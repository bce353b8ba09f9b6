#include "job/run_flags.h"

namespace morva {

int16_t quiet = 0;
int16_t final_pause = 0;

}  // namespace morva
