#include "job/parameters.h"

#include "job/job.h"

#include <cstring>

namespace morva {

// Made on first use, so that the aliases of other files bound during their start refer to
// a job that is built before anything reads it.
Job& transitional_job() {
    static Job job;
    return job;
}
SortParameters& params = transitional_job().params;

void reset_parameters() { std::memset(&params, 0, sizeof params); }

}  // namespace morva
