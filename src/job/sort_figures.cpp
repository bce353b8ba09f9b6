#include "job/sort_figures.h"

#include "job/job.h"
#include "job/parameters.h"

namespace morva {

int32_t& use_memory = transitional_job().figures.use_memory;
int32_t& leave_free = transitional_job().figures.leave_free;
int32_t& buffer_size = transitional_job().figures.buffer_size;
int32_t& buffer_count = transitional_job().figures.buffer_count;
int64_t& total_buffer_bytes = transitional_job().figures.total_buffer_bytes;
int64_t& input_size = transitional_job().figures.input_size;
const char* clear_line_text =
    "                                                                         \r";
int16_t& load_start_percent = transitional_job().figures.load_start_percent;
int16_t& chunk_percent_span = transitional_job().figures.chunk_percent_span;

int consumed_percent() {
    // Console input has no size.
    if (input_size <= 0) return 0;
    return (int)((double)input_bytes() * 100.0 / (double)input_size);
}

void reset_sort_figures() { transitional_job().figures = MemoryFigures{}; }

}  // namespace morva
