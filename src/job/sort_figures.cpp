/*
 * Holds the one string that blanks a progress line in place.
 */
#include "job/sort_figures.h"

namespace morva {

const char* const clear_line_text =
    "                                                                         \r";

}  // namespace morva
