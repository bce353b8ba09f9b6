/*
 * Makes the two global names aliases of the job's own fields.
 */
#include "job/run_flags.h"

#include "job/job.h"

namespace morva {

int16_t& quiet = transitional_job().quiet;
int16_t& final_pause = transitional_job().final_pause;

}  // namespace morva
