#include "dist/dist_steps.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dist/range_files.h"
#include "dist/record_frames.h"
#include "dist/splitters.h"
#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "disk/input_spool.h"
#include "disk/output_file.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/status.h"

namespace morva {

const char* const dist_usage_text =
    "  --sample=N     write N-1 splitters of the job's order to the output\n"
    "  --partition=F  with --range=LO:HI: route the records that start in bytes\n"
    "                 LO to HI-1 of the input to OUTPUT.Pnnn by the splitters of F\n"
    "  --pieces=LIST  sort the pieces LIST names (a directory or a file of names)\n"
    "  --concat=LIST  join the sorted ranges LIST names into the output\n";

namespace {

int sample_ranges = 0;
std::string partition_file;
bool range_given = false;
int64_t range_lo = 0;
int64_t range_hi = 0;
std::string pieces_list;
std::string concat_list;

// The job's own copy of a range's pieces, beside the job's parameter files.
const char* const pieces_copy = "C:WKPIECES.DAT";

Status refuse_option(const char* argument, const char* why) {
    return Status::stop(8, std::string(argument) + ": " + why + "\n");
}

bool decimal(const char* text, int64_t* value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != 0 || v > (unsigned long long)INT64_MAX) return false;
    *value = (int64_t)v;
    return true;
}

const char* value_of(const char* argument, const char* name) {
    size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 ? argument + length : nullptr;
}

Result<int> open_input_or_fail() {
    int handle = file_open_read(params.input_name);
    if (handle < 0)
        return Status::stop(4, std::string("Unable to open ") + params.input_name + ".  Processing Terminated.\n");
    return handle;
}

// A CR LF file whose data goes on after a ^Z is sorted only up to it, which a range
// cannot know of another: the spread sort refuses it.
Status refuse_data_after_end_mark(bool seen) {
    if (!seen) return Status::ok();
    return Status::stop(4, std::string(params.input_name) + ": data after ^Z: this input cannot be sorted in ranges.\n");
}

Result<int> run_sample(const Comparator& comparator) {
    int handle = 0;
    MORVA_ASSIGN_OR_RETURN(handle, open_input_or_fail());
    std::vector<Splitter> splitters = choose_splitters(comparator, handle, sample_ranges);
    file_close(handle);
    const std::string path = resolve_host_path(params.output_name);
    if (!write_splitters(path, sample_ranges, splitters)) {
        std::fprintf(stderr, "Unable to write %s: %s\n", params.output_name, std::strerror(errno));
        return 4;
    }
    std::printf("%d splitters ===> %s\n", (int)splitters.size(), params.output_name);
    return 0;
}

Result<int> run_partition(const Comparator& comparator) {
    std::vector<Splitter> splitters;
    int ranges = 0;
    if (!read_splitters(partition_file, &ranges, &splitters)) {
        std::fprintf(stderr, "%s: no splitter file.  Processing Terminated.\n", partition_file.c_str());
        return 4;
    }
    const size_t image_size = params.record_length > 0 ? (size_t)params.record_length : 0;
    for (const Splitter& s : splitters) {
        bool fits = image_size > 0 ? s.image.size() == image_size : !s.image.empty() && s.image.back() == 0;
        if (!fits) {
            std::fprintf(stderr, "%s: the splitters are not of this job.  Processing Terminated.\n",
                         partition_file.c_str());
            return 4;
        }
    }
    int handle = 0;
    MORVA_ASSIGN_OR_RETURN(handle, open_input_or_fail());
    const std::string base = resolve_host_path(params.output_name);
    Result<RoutingResult> routed = route_range(comparator, handle, ranges, splitters, range_lo, range_hi, base);
    file_close(handle);
    if (!routed.is_ok()) return routed.status();
    const RoutingResult& result = routed.value();
    MORVA_RETURN_IF_STOPPED(refuse_data_after_end_mark(result.data_after_end_mark));
    std::printf("%" PRId64 " records ===> %d pieces of %s\n", result.records, ranges,
                params.output_name);
    if (result.left_out > 0) {
        std::fprintf(stderr,
                     params.record_length > 0 ? "Warning: %ld bytes after the last whole record were not sorted.\n"
                                              : "Warning: %ld bytes after the last line end were not sorted.\n",
                     (long)result.left_out);
        return 4;
    }
    return 0;
}

Result<int> run_concat(const Comparator& comparator) {
    std::vector<std::string> ranges;
    if (!list_pieces(concat_list, &ranges)) {
        std::fprintf(stderr, "%s: no list of ranges.  Processing Terminated.\n", concat_list.c_str());
        return 4;
    }
    // Every range is there before the output is made.
    for (const std::string& range : ranges) {
        if (!host_readable(range)) {
            std::fprintf(stderr, "Unable to open %s: %s\n", range.c_str(), std::strerror(errno));
            return 4;
        }
    }
    int output = 0;
    MORVA_ASSIGN_OR_RETURN(output, create_output_or_fail(transitional_job(), params.output_name));
    bool joined = false;
    MORVA_ASSIGN_OR_RETURN(joined, join_ranges(comparator, ranges, output, params.output_name));
    MORVA_RETURN_IF_STOPPED(close_or_fail(output, params.output_name));
    if (!joined) return 4;
    std::printf("%d ranges ===> %s\n", (int)ranges.size(), params.output_name);
    return 0;
}

}  // namespace

Result<bool> apply_dist_option(const char* argument) {
    if (const char* value = value_of(argument, "--sample=")) {
        int64_t n = 0;
        if (!decimal(value, &n) || n < 1 || n > 999) return refuse_option(argument, "the ranges must be 1 to 999");
        sample_ranges = (int)n;
        return true;
    }
    if (const char* value = value_of(argument, "--range=")) {
        const char* colon = std::strchr(value, ':');
        std::string lo = colon ? std::string(value, colon) : std::string();
        if (colon == nullptr || !decimal(lo.c_str(), &range_lo) || !decimal(colon + 1, &range_hi) ||
            range_hi < range_lo)
            return refuse_option(argument, "the range must be LO:HI, byte offsets with LO <= HI");
        range_given = true;
        return true;
    }
    // The options that name a file: each must name one.
    const struct {
        const char* prefix;
        std::string* name;
        const char* missing;
    } named[] = {{"--partition=", &partition_file, "no splitter file"},
                 {"--pieces=", &pieces_list, "no list of pieces"},
                 {"--concat=", &concat_list, "no list of ranges"}};
    for (const auto& option : named) {
        const char* value = value_of(argument, option.prefix);
        if (value == nullptr) continue;
        if (*value == 0) return refuse_option(argument, option.missing);
        *option.name = value;
        return true;
    }
    return false;
}

bool dist_step_requested() {
    return sample_ranges > 0 || !partition_file.empty() || range_given || !concat_list.empty();
}

bool dist_step_joins() { return !concat_list.empty(); }

Result<int> run_dist_step() {
    int steps = (sample_ranges > 0) + (!partition_file.empty()) + (!concat_list.empty()) + (!pieces_list.empty());
    if (steps > 1 || range_given != !partition_file.empty()) {
        std::fprintf(stderr, "One of --sample, --partition with --range, --pieces or --concat at a time.\n");
        return 8;
    }
    if (params.method == 'm' || params.mode != 'S') {
        std::fprintf(stderr, "A spread sort is a sort job: a merge job has no ranges.\n");
        return 8;
    }
    const Comparator comparator(params);
    if (sample_ranges > 0) return run_sample(comparator);
    if (!partition_file.empty()) return run_partition(comparator);
    return run_concat(comparator);
}

Result<int> take_input_from_pieces() {
    if (pieces_list.empty()) return -1;
    std::vector<std::string> pieces;
    if (!list_pieces(pieces_list, &pieces)) {
        std::fprintf(stderr, "%s: no list of pieces.  Processing Terminated.\n", pieces_list.c_str());
        return 4;
    }
    int input = 0;
    MORVA_ASSIGN_OR_RETURN(input, open_input_or_fail());
    int64_t bytes = 0;
    Result<bool> gathered = gather_pieces(input, pieces, resolve_host_path(pieces_copy), &bytes);
    if (gathered.is_ok() && gathered.value() && bytes == 0) {
        // A range without records: its sorted output is empty (a table: a header counting none).
        Result<int> output = create_output_or_fail(transitional_job(), params.output_name);
        Status written = output.is_ok() ? write_empty_range(input, output.value(), params.output_name) : output.status();
        if (written.is_ok()) written = close_or_fail(output.value(), params.output_name);
        file_close(input);
        file_remove_own(pieces_copy);
        MORVA_RETURN_IF_STOPPED(written);
        std::printf("0 records written to %s.\n", params.output_name);
        return 0;
    }
    file_close(input);
    if (!gathered.is_ok()) return gathered.status();
    if (!gathered.value()) return 4;
    // From here on the input's name reads the copy, which the end of the run removes.
    if (!take_up_spooled_input(transitional_job(), params.input_name, pieces_copy)) return 4;
    return -1;
}

void reset_dist_options() {
    sample_ranges = 0;
    partition_file.clear();
    range_given = false;
    range_lo = range_hi = 0;
    pieces_list.clear();
    concat_list.clear();
}

}  // namespace morva
