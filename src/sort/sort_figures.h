// The sort engine's memory figures, kept outside the job parameter block.
#pragma once
#include <cstdint>

extern int32_t use_memory;          // -U<n>; -1 when not given
extern int32_t leave_free;          // -F<n>; -1 when not given
extern int32_t buffer_size;         // bytes per record buffer
extern int32_t buffer_count;
extern int32_t total_buffer_bytes;  // -1 until the sort has obtained its buffers
extern int32_t input_size;
extern const char* clear_line_text; // 73 blanks and a carriage return

// The figures a run starts with.
void reset_sort_figures();
