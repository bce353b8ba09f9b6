// The job: what one run of MORVA sorts or merges. The block SORTPARM.DAT saves (params),
// the memory and progress figures kept beside it, the run flags and the options the command
// line asked for. One Job is made at the start of a run and handed down to every stage;
// the comparator (keys/compare.h) is built from it.
#pragma once
#include <cstdint>

#include "job/parameters.h"
#include "job/reply_line.h"

namespace morva {

// The sort engine's memory and progress figures, kept outside the block.
struct MemoryFigures {
    int32_t use_memory = -1;          // -U<n>; -1 when not given
    int32_t leave_free = -1;          // -F<n>; -1 when not given
    int32_t buffer_size = standard_buffer_size;  // bytes per record buffer
    int32_t buffer_count = 16;
    int64_t total_buffer_bytes = -1;  // -1 until the sort has obtained its buffers
    int64_t input_size = 0;           // bytes of the input file; 0 for the console
    int16_t load_start_percent = 0;   // percent of the input consumed when the current load began
    int16_t chunk_percent_span = 0;   // percentage points the chunk being sorted covers
};

struct Job {
    SortParameters params{};
    MemoryFigures figures;
    // 0: the dialogue shows its reply hints; 1: set by a response file; 2: set by -Q.
    int16_t quiet = 0;
    // 1: wait for a key before ending (-W, or "@SORTPARM.@@@").
    int16_t final_pause = 0;
    // The option bits --stable and --unique asked for; a new job's block takes them.
    uint8_t requested_options = 0;
    // The replies the dialogues are answered from.
    ReplyLine replies;

    // input_bytes is 48 bits: its low 32 bits are element 0 of the run table, its high 16
    // bits input_bytes_high.
    int64_t input_bytes() const {
        return (int64_t)(uint32_t)params.run_table[0] | (int64_t)params.input_bytes_high << 32;
    }
    void set_input_bytes(int64_t bytes) {
        params.run_table[0] = (int32_t)(uint32_t)bytes;
        params.input_bytes_high = (uint16_t)((uint64_t)bytes >> 32);
    }
    uint8_t dbase_kind() const { return params.dbase_header[0]; }
    // A unique job is stable too: the first of its equal records is the first in input order.
    bool stable() const { return (params.options & (option_stable | option_unique)) != 0; }
    bool unique() const { return (params.options & option_unique) != 0; }
    bool output_replaces_input() const { return (params.options & option_replaces_input) != 0; }
    // Percent of the input consumed so far (input_bytes of input_size); 0 for console input.
    int consumed_percent() const {
        if (figures.input_size <= 0) return 0;
        return (int)((double)input_bytes() * 100.0 / (double)figures.input_size);
    }
};

// The run's job while the stages are being moved onto an explicit Job: the globals params,
// the figures of job/sort_figures.h and the flags of job/run_flags.h are its members.
Job& transitional_job();

}  // namespace morva
