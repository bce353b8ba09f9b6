#include "job/parameters.h"

#include <cstring>

SortParameters params;

void reset_parameters() { std::memset(&params, 0, sizeof params); }
