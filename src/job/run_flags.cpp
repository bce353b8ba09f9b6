#include "job/run_flags.h"

int16_t quiet = 0;
int16_t final_pause = 0;
