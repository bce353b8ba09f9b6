// The options of a run that is one step of a sort spread over several machines (the
// command line's --sample, --partition with --range, --pieces and --concat): what the
// step is and the files it reads. A run without them is an ordinary job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace morva {

struct SpreadOptions {
    int sample_ranges = 0;       // --sample=N: N-1 splitters to write; 0 when not asked
    std::string partition_file;  // --partition=F: the splitters to route by
    bool range_given = false;    // --range=LO:HI
    int64_t range_lo = 0;
    int64_t range_hi = 0;
    std::string pieces_list;     // --pieces=LIST: the sort's input is these pieces
    std::string concat_list;     // --concat=LIST: the sorted ranges to join

    // What the run found of the pieces before its job was first saved: the pieces with their
    // sizes, or why they cannot be read (the list, or the message of a piece).
    bool pieces_listed = false;
    std::string pieces_failure;
    std::vector<std::string> piece_paths;
    std::vector<int64_t> piece_sizes;
};

}  // namespace morva
