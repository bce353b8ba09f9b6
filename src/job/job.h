// The job: what one run of MORVA sorts or merges. The block SORTPARM.DAT saves (params),
// the memory and progress figures kept beside it, the run flags and the options the command
// line asked for. One Job is made at the start of a run and handed down to every stage;
// the comparator (keys/compare.h) is built from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "job/reply_line.h"
#include "job/spread_options.h"

namespace morva {

// Where each sorted string of the work files a pass reads begins, as this run wrote them
// (noted and read through disk/string_starts.h).
constexpr int string_start_entries = 1024;

struct StringStarts {
    bool known = false;
    int files = 0;     // the files the strings were dealt over, in turn
    int strings = 0;   // strings noted so far
    int64_t offsets[string_start_entries + 1] = {};  // by string number 1..: its start in its file
};

// Data of the inputs the run did not sort (disk/end_mark.h): by input (0 a sort's, 1 .. 9
// a merge job's) the first ^Z followed by data, and whether bytes were left out at an end.
struct InputLoss {
    bool noted = false;
    std::string name;
    int64_t line = 0;
    int64_t bytes = 0;
};

struct InputLosses {
    static constexpr int slots = 10;
    InputLoss after_end_mark[slots];
    bool any_after_end_mark = false;
    bool bytes_left_out = false;  // at an input's end, warned about where met
};

// The console routines' state for the job (disk/console_io.h): the first-use notices of the
// default routines, and the errno of a failed read of the console input (0 when none).
struct ConsoleNotices {
    bool input_notice_due = true;
    bool output_notice_due = true;
    int input_error = 0;
};

// Delimited records lacking a key field (keys/missing_fields.h).
struct MissingFieldCounts {
    int64_t by_key[32] = {};  // by key: the records whose first missing key field it is
    int64_t any = 0;
};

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
    // The step of a spread sort the command line asked for (none for an ordinary job).
    SpreadOptions spread;

    // What the run notes on its way, for its checkpoints and its end.
    StringStarts string_starts;       // the strings the next pass reads
    InputLosses losses;
    MissingFieldCounts missing_fields;
    ConsoleNotices console;
    std::vector<std::string> input_copies;  // the copies of stream inputs read or made (disk/input_spool.h)
    bool typed_names_saved = false;   // SORTPARM.NAM is written once, before the first save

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

}  // namespace morva
