#include "job/parameters.h"

#include <cstring>

namespace morva {

SortParameters params;

void reset_parameters() { std::memset(&params, 0, sizeof params); }

}  // namespace morva
