// The sort engine's memory figures and progress figures, kept outside the job parameter block.
#pragma once
#include <cstdint>

namespace morva {

extern int32_t& use_memory;          // -U<n>; -1 when not given
extern int32_t& leave_free;          // -F<n>; -1 when not given
extern int32_t& buffer_size;         // bytes per record buffer
extern int32_t& buffer_count;
extern int64_t& total_buffer_bytes;  // -1 until the sort has obtained its buffers
extern int64_t& input_size;          // bytes of the input file; 0 for the console
extern const char* clear_line_text; // 73 blanks and a carriage return

extern int16_t& load_start_percent;  // percent of the input consumed when the current load began
extern int16_t& chunk_percent_span;  // percentage points the chunk being sorted covers

// Percent of the input consumed so far (input_bytes of input_size); 0 for console input.
int consumed_percent();

// The figures a run starts with.
void reset_sort_figures();

}  // namespace morva
