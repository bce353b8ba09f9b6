#include "job/parameters.h"

#include "job/job.h"

#include <cstring>

namespace morva {

namespace {
Job the_job;
}

Job& transitional_job() { return the_job; }
SortParameters& params = the_job.params;

void reset_parameters() { std::memset(&params, 0, sizeof params); }

}  // namespace morva
