// The files of a spread sort: the pieces a routing task writes for each range, with their
// manifest; a range's pieces as the input of its sort; the joining of the sorted ranges
// into one output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dist/splitters.h"
#include "platform/chained_reads.h"
#include "platform/status.h"

namespace morva {

class Comparator;
struct Job;

// What a routing task did: the records it wrote and the bytes it left out at the end.
struct RoutingResult {
    int64_t records = 0;
    int64_t left_out = 0;
    bool data_after_end_mark = false;
};

// Routes the records of [lo, hi) of the open input to base.Pnnn (nnn the range), in input
// order, each written under a temporary name first; then the manifest base.MFT, synced and
// renamed last (when it cannot be, the pieces are removed). A failed read or write stops with the file layer's message and exit code 4.
Result<RoutingResult> route_range(const Job& job, const Comparator& comparator, int handle, int ranges,
                                  const std::vector<Splitter>& splitters, int64_t lo, int64_t hi,
                                  const std::string& base);

// The name of piece r of base, and of its manifest.
std::string piece_name(const std::string& base, int range);
std::string manifest_name(const std::string& base);

// The pieces a list names: a directory's regular files in name order, or the names a file
// holds one to a line (relative to the list's own directory unless they begin with '/').
// False when the list cannot be read.
bool list_pieces(const std::string& list, std::vector<std::string>* pieces);

// A piece of a range and its size as found.
struct PieceFile {
    std::string path;
    int64_t size = 0;
};

// The size of each piece. False with the message in *failure when one cannot be opened,
// or a routed piece (BASE.Pnnn) does not hold the bytes its manifest (BASE.MFT) counts: the
// pieces are not synced, so a crash of the machine may have left one shorter.
bool find_pieces(const std::vector<std::string>& names, std::vector<PieceFile>* pieces, std::string* failure);

// What the sort of a range reads as its input: the pieces, in order (a dBase table: the
// input's header first, with the count of the pieces' records, and ^Z after them). A failed
// read of the input's header stops.
Result<std::vector<ChainPart>> range_input(const Job& job, int input_handle, const std::vector<PieceFile>& pieces);

// The sorted output of a range without records: nothing, or for a table the input's header
// counting no record and the ^Z.
Status write_empty_range(const Job& job, int input_handle, int output, const char* output_name);

// Writes the sorted ranges, in order, to the open output: for a unique job the first
// record of a range is dropped when its keys equal those of the last record before it;
// a dBase table gets one header with the count of all records. False with a message
// printed when a range cannot be opened; a failed read or write stops.
Result<bool> join_ranges(const Job& job, const Comparator& comparator, const std::vector<std::string>& ranges,
                         int output, const char* output_name);

}  // namespace morva
