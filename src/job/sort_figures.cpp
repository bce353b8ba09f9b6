#include "job/sort_figures.h"

#include "job/parameters.h"

namespace morva {

int32_t use_memory = -1;
int32_t leave_free = -1;
int32_t buffer_size = standard_buffer_size;
int32_t buffer_count = 16;
int64_t total_buffer_bytes = -1;
int64_t input_size = 0;
const char* clear_line_text =
    "                                                                         \r";
int16_t load_start_percent = 0;
int16_t chunk_percent_span = 0;

int consumed_percent() {
    // Console input has no size.
    if (input_size <= 0) return 0;
    return (int)((double)input_bytes() * 100.0 / (double)input_size);
}

void reset_sort_figures() {
    use_memory = -1;
    leave_free = -1;
    buffer_size = standard_buffer_size;
    buffer_count = 16;
    total_buffer_bytes = -1;
    input_size = 0;
    load_start_percent = 0;
    chunk_percent_span = 0;
}

}  // namespace morva
