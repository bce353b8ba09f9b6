/*
 * Carries out the steps of a sort spread over byte ranges: choosing splitters, routing one range
 * into pieces, sorting listed pieces and joining sorted ranges. apply_dist_option records the
 * options in job.spread; run_dist_step later checks their combination and runs a sample, partition
 * or concat step to its exit code. A pieces job goes on as an ordinary sort instead:
 * note_pieces_input looks up the pieces and saves them in a note, and take_input_from_pieces makes
 * them the input. On a resume, take_up_pieces_input does the same from the note.
 */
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
#include "disk/output_file.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "platform/chained_reads.h"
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

// Beside the job's block: the pieces a --pieces sort reads, one "size path" line each, so
// that -R reads them again.
const char* const pieces_note = "SORTPARM.PCS";
const char pieces_note_head[] = "MORVA pieces 1\n";

// Exit code 8 is for options that cannot be used; the file and data failures here give 4.
Status refuse_option(const char* argument, const char* why) {
    return Status::stop(8, std::string(argument) + ": " + why + "\n");
}

// Accepts digits up to the end of the text. The first test turns away the blanks and signs
// strtoull would take, the end test whatever trails. So "12" gives 12, while "+12", "12k", an
// empty text and values above INT64_MAX are refused with value untouched.
bool decimal(const char* text, int64_t* value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != 0 || v > (unsigned long long)INT64_MAX) return false;
    *value = (int64_t)v;
    return true;
}

// The result points into argument. For "--pieces=" it is an empty text, not nullptr, so a caller
// can tell a missing value from another option.
const char* value_of(const char* argument, const char* name) {
    size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 ? argument + length : nullptr;
}

// On success the handle is the caller's to close.
Result<int> open_input_or_fail(const Job& job) {
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_open_read(job.params.input_name));
    if (handle < 0)
        return Status::stop(4, std::string("Unable to open ") + job.params.input_name + ".  Processing Terminated.\n");
    return handle;
}

// A CR LF file whose data goes on after a ^Z is sorted only up to it, which a range
// cannot know of another: the spread sort refuses it.
Status refuse_data_after_end_mark(const Job& job, bool seen) {
    if (!seen) return Status::ok();
    return Status::stop(4, std::string(job.params.input_name) + ": data after ^Z: this input cannot be sorted in ranges.\n");
}

Result<int> run_sample(Job& job, const Comparator& comparator) {
    const int ranges = job.spread.sample_ranges;
    int handle = 0;
    MORVA_ASSIGN_OR_RETURN(handle, open_input_or_fail(job));
    std::vector<Splitter> splitters = choose_splitters(job, comparator, handle, ranges);
    file_close(handle);
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(job.params.output_name));
    // The number of ranges is passed beside the splitters, because run_partition takes it from the
    // splitter file and not from an option.
    if (!write_splitters(path, ranges, splitters)) {
        std::fprintf(stderr, "Unable to write %s: %s\n", job.params.output_name, std::strerror(errno));
        return 4;
    }
    std::printf("%d splitters ===> %s\n", (int)splitters.size(), job.params.output_name);
    return 0;
}

Result<int> run_partition(Job& job, const Comparator& comparator) {
    const std::string& partition_file = job.spread.partition_file;
    std::vector<Splitter> splitters;
    int ranges = 0;
    if (!read_splitters(partition_file, &ranges, &splitters)) {
        std::fprintf(stderr, "%s: no splitter file.  Processing Terminated.\n", partition_file.c_str());
        return 4;
    }
    // 0 stands for a job without a fixed record length, whose splitter images are checked by their
    // closing zero byte instead.
    const size_t image_size = job.params.record_length > 0 ? (size_t)job.params.record_length : 0;
    for (const Splitter& s : splitters) {
        // The splitter file comes from another run and may belong to a different job. With a
        // record length of 80 each image must hold exactly 80 bytes; without one it must be
        // non-empty and end in a zero byte, so that comparing it as text has an end.
        bool fits = image_size > 0 ? s.image.size() == image_size : !s.image.empty() && s.image.back() == 0;
        if (!fits) {
            std::fprintf(stderr, "%s: the splitters are not of this job.  Processing Terminated.\n",
                         partition_file.c_str());
            return 4;
        }
    }
    int handle = 0;
    MORVA_ASSIGN_OR_RETURN(handle, open_input_or_fail(job));
    // The result is tested by hand, since the returning macro would leave the input open.
    const Result<std::string> base = find_host_path(job.params.output_name);
    if (!base.is_ok()) {
        file_close(handle);
        return base.status();
    }
    Result<RoutingResult> routed = route_range(job, comparator, handle, ranges, splitters, job.spread.range_lo,
                                               job.spread.range_hi, base.value());
    file_close(handle);
    if (!routed.is_ok()) return routed.status();
    const RoutingResult& result = routed.value();
    // Whether data follows the end mark is known from the routing's result, so the refusal comes
    // after the pieces were routed.
    MORVA_RETURN_IF_STOPPED(refuse_data_after_end_mark(job, result.data_after_end_mark));
    std::printf("%" PRId64 " records ===> %d pieces of %s\n", result.records, ranges,
                job.params.output_name);
    // The routed records stand and their count is already printed; exit code 4 tells the caller
    // that the input was not taken whole. With 80-byte records, for instance, 1000 bytes hold 12
    // records (960 bytes) and 40 bytes are left over.
    if (result.left_out > 0) {
        std::fprintf(stderr,
                     job.params.record_length > 0 ? "Warning: %ld bytes after the last whole record were not sorted.\n"
                                              : "Warning: %ld bytes after the last line end were not sorted.\n",
                     (long)result.left_out);
        return 4;
    }
    return 0;
}

Result<int> run_concat(Job& job, const Comparator& comparator) {
    const std::string& concat_list = job.spread.concat_list;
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
    const char* output_name = job.params.output_name;
    int output = 0;
    MORVA_ASSIGN_OR_RETURN(output, create_output_or_fail(job, output_name));
    bool joined = false;
    MORVA_ASSIGN_OR_RETURN(joined, join_ranges(job, comparator, ranges, output, output_name));
    MORVA_RETURN_IF_STOPPED(close_or_fail(output, output_name));
    // An unsuccessful join still goes through the close above, and a failure of that close takes
    // the place of this exit code.
    if (!joined) return 4;
    std::printf("%d ranges ===> %s\n", (int)ranges.size(), output_name);
    return 0;
}

// The pieces as the job's input, in order, read where they lie.
Status read_input_from_pieces(Job& job, int input, const std::vector<PieceFile>& pieces) {
    std::vector<ChainPart> parts;
    // The open input is needed just to build the parts; both callers close it as soon as this
    // function returns. The chain is then registered under the input's name.
    MORVA_ASSIGN_OR_RETURN(parts, range_input(job, input, pieces));
    read_input_from_chain(job.params.input_name, std::move(parts));
    return Status::ok();
}

// The pieces the note names, with their sizes then; false when it holds no such list. The
// stop of a look-up of the note's name that failed.
Result<bool> read_pieces_note(std::vector<PieceFile>* pieces) {
    pieces->clear();
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(pieces_note));
    std::FILE* file = text_file_open(path, "r");
    if (file == nullptr) return false;
    char line[4096 + 32];
    // The first line must match the head whole, its newline included, so a note of another form
    // counts as damaged.
    bool valid = text_file_line(line, sizeof line, file) != nullptr && std::strcmp(line, pieces_note_head) == 0;
    while (valid && text_file_line(line, sizeof line, file) != nullptr) {
        char* end = nullptr;
        errno = 0;
        long long size = std::strtoll(line, &end, 10);
        size_t length = std::strlen(line);
        // Each line needs a non-negative size, one blank and a closing newline. The newline test
        // catches a line that was cut off, whether by the end of the file or by the size of the
        // buffer.
        valid = errno == 0 && end != line && *end == ' ' && size >= 0 && length > 0 && line[length - 1] == '\n';
        if (!valid) break;
        line[length - 1] = 0;
        // The path is everything after the first blank, so it may contain blanks itself: "1200 my
        // data" gives size 1200 and path "my data".
        pieces->push_back({end + 1, (int64_t)size});
    }
    // The loop also ends on a read error, and a list cut short that way must not pass for a
    // complete one.
    valid = valid && !std::ferror(file);
    text_file_close(file);
    return valid;
}

}  // namespace

// Looks at the prefix alone; whether the value is usable is decided in apply_dist_option.
bool names_dist_option(const char* argument) {
    for (const char* prefix : {"--sample=", "--partition=", "--range=", "--pieces=", "--concat="})
        if (std::strncmp(argument, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// True means the argument was taken, false that it is not one of these options, and a stop that
// its value was refused.
Result<bool> apply_dist_option(Job& job, const char* argument) {
    SpreadOptions& spread = job.spread;
    if (const char* value = value_of(argument, "--sample=")) {
        int64_t n = 0;
        // The value counts ranges, which need one splitter fewer: "--sample=4" asks for 3
        // splitters. 1 is accepted as a single range.
        if (!decimal(value, &n) || n < 1 || n > 999) return refuse_option(argument, "the ranges must be 1 to 999");
        spread.sample_ranges = (int)n;
        return true;
    }
    if (const char* value = value_of(argument, "--range=")) {
        const char* colon = std::strchr(value, ':');
        // The low offset is copied out because decimal reads to the end of its text and would
        // stumble over the colon. "0:1000" covers bytes 0 to 999, and equal offsets are accepted
        // as an empty range.
        std::string lo = colon ? std::string(value, colon) : std::string();
        if (colon == nullptr || !decimal(lo.c_str(), &spread.range_lo) || !decimal(colon + 1, &spread.range_hi) ||
            spread.range_hi < spread.range_lo)
            return refuse_option(argument, "the range must be LO:HI, byte offsets with LO <= HI");
        // A flag of its own is needed: 0:0 is a valid range, so the offsets cannot show whether
        // the option was given.
        spread.range_given = true;
        return true;
    }
    // The options that name a file: each must name one.
    const struct {
        const char* prefix;
        std::string* name;
        const char* missing;
    } named[] = {{"--partition=", &spread.partition_file, "no splitter file"},
                 {"--pieces=", &spread.pieces_list, "no list of pieces"},
                 {"--concat=", &spread.concat_list, "no list of ranges"}};
    for (const auto& option : named) {
        const char* value = value_of(argument, option.prefix);
        if (value == nullptr) continue;
        if (*value == 0) return refuse_option(argument, option.missing);
        *option.name = value;
        return true;
    }
    return false;
}

// A pieces list is left out on purpose, since that job runs on as an ordinary sort. A range alone
// does count, so that run_dist_step gets to refuse it.
bool dist_step_requested(const Job& job) {
    const SpreadOptions& spread = job.spread;
    return spread.sample_ranges > 0 || !spread.partition_file.empty() || spread.range_given ||
           !spread.concat_list.empty();
}

bool dist_step_joins(const Job& job) { return !job.spread.concat_list.empty(); }

Result<int> run_dist_step(Job& job) {
    const SpreadOptions& spread = job.spread;
    // Each comparison adds 0 or 1, giving the number of different steps asked for.
    int steps = (spread.sample_ranges > 0) + (!spread.partition_file.empty()) + (!spread.concat_list.empty()) +
                (!spread.pieces_list.empty());
    // Partition and range must come together. A range alone gives 0 steps but is caught by the
    // second test, as is a partition without a range.
    if (steps > 1 || spread.range_given != !spread.partition_file.empty()) {
        std::fprintf(stderr, "One of --sample, --partition with --range, --pieces or --concat at a time.\n");
        return 8;
    }
    if (job.params.method == 'm' || job.params.mode != 'S') {
        std::fprintf(stderr, "A spread sort is a sort job: a merge job has no ranges.\n");
        return 8;
    }
    const Comparator comparator(job.params);
    if (spread.sample_ranges > 0) return run_sample(job, comparator);
    if (!spread.partition_file.empty()) return run_partition(job, comparator);
    // What remains is a concat, provided dist_step_requested was true before the call; with no
    // option given, this line would be reached with an empty list.
    return run_concat(job, comparator);
}

// A list or piece that cannot be used does not stop the job here. The outcome is kept in
// job.spread, and take_input_from_pieces reports it later.
Status note_pieces_input(Job& job) {
    // An earlier job's note left beside this job's block would make -R sort its pieces.
    OwnFile earlier = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(earlier, own_file_state(pieces_note));
    // A file of this name in any other state than own is left where it is.
    if (earlier == OwnFile::own) {
        int removed = -1;
        MORVA_ASSIGN_OR_RETURN(removed, file_remove_own(pieces_note));
        if (removed != 0)
            return Status::stop(4, std::string("Unable to remove ") + pieces_note + ".  Processing Terminated.\n" +
                                       error_text());
    }
    SpreadOptions& spread = job.spread;
    // The old note is gone by this point even for jobs without pieces, which then write no new
    // one.
    if (spread.pieces_list.empty() || dist_step_requested(job)) return Status::ok();
    std::vector<std::string> names;
    spread.pieces_listed = list_pieces(spread.pieces_list, &names);
    if (!spread.pieces_listed) return Status::ok();
    std::vector<PieceFile> pieces;
    // The reason goes into pieces_failure, and no note is written for a list with an unusable
    // piece.
    if (!find_pieces(names, &pieces, &spread.pieces_failure)) return Status::ok();
    std::string text = pieces_note_head;
    for (const PieceFile& piece : pieces) {
        // Paths and sizes are kept as two parallel lists; take_input_from_pieces pairs them again
        // by index.
        spread.piece_paths.push_back(piece.path);
        spread.piece_sizes.push_back(piece.size);
        text += std::to_string(piece.size) + " " + piece.path + "\n";
    }
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, create_own_or_fail(pieces_note));
    MORVA_RETURN_IF_STOPPED(write_or_fail(handle, text.data(), (int)text.size(), pieces_note));
    // The note is synced before it is closed, because a resume depends on reading it back whole.
    MORVA_RETURN_IF_STOPPED(sync_or_fail(handle, pieces_note));
    return close_or_fail(handle, pieces_note);
}

// Returns -1 when the sort should go on, with the pieces as its input if any were listed. Any
// other value is the exit code of a run that ends here: 4 after a failure, 0 when the pieces hold
// no bytes.
Result<int> take_input_from_pieces(Job& job) {
    const SpreadOptions& spread = job.spread;
    if (spread.pieces_list.empty()) return -1;
    if (!spread.pieces_listed) {
        std::fprintf(stderr, "%s: no list of pieces.  Processing Terminated.\n", spread.pieces_list.c_str());
        return 4;
    }
    int input = 0;
    // The input is opened before a piece failure is reported, so an input that cannot be opened is
    // the error the user sees first.
    MORVA_ASSIGN_OR_RETURN(input, open_input_or_fail(job));
    if (!spread.pieces_failure.empty()) {
        file_close(input);
        std::fputs(spread.pieces_failure.c_str(), stderr);
        return 4;
    }
    std::vector<PieceFile> pieces;
    int64_t bytes = 0;
    for (size_t k = 0; k < spread.piece_paths.size(); ++k) {
        pieces.push_back({spread.piece_paths[k], spread.piece_sizes[k]});
        bytes += spread.piece_sizes[k];
    }
    // True for an empty list as well as for pieces that are all of size 0.
    if (bytes == 0) {
        // A range without records: its sorted output is empty (a table: a header counting none).
        const char* output_name = job.params.output_name;
        // The results are held instead of returned at once, so that each way through this branch
        // reaches the close of the input.
        Result<int> output = create_output_or_fail(job, output_name);
        Status written = output.is_ok() ? write_empty_range(job, input, output.value(), output_name) : output.status();
        // written is ok only if the output was created, so output.value() is valid here.
        if (written.is_ok()) written = close_or_fail(output.value(), output_name);
        file_close(input);
        MORVA_RETURN_IF_STOPPED(written);
        std::printf("0 records written to %s.\n", output_name);
        return 0;
    }
    Status taken = read_input_from_pieces(job, input, pieces);
    // Closed before the outcome is tested, so a failure does not leave the handle open.
    file_close(input);
    MORVA_RETURN_IF_STOPPED(taken);
    return -1;
}

// Without a note of its own the job has no pieces to take up and keeps its input as it is. A note
// that exists but cannot be read stops the run, since going on would sort the wrong input.
Status take_up_pieces_input(Job& job) {
    OwnFile note = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(note, own_file_state(pieces_note));
    if (note != OwnFile::own) return Status::ok();
    // A sort whose strings are written reads its input no more.
    if (job.params.method == 'm' || job.params.mode != 'S') return Status::ok();
    std::vector<PieceFile> noted;
    bool read = false;
    MORVA_ASSIGN_OR_RETURN(read, read_pieces_note(&noted));
    if (!read)
        return Status::stop(4, std::string(pieces_note) + " is damaged; the job cannot be resumed.\n");
    for (const PieceFile& piece : noted) {
        int handle = host_open_read(piece.path);
        // -1 stands for a piece that cannot be opened, so it ends in the same stop as a size that
        // could not be had.
        int64_t size = handle < 0 ? -1 : file_handle_size(handle);
        if (handle >= 0) file_close(handle);
        if (size < 0) return Status::stop(4, "The piece " + piece.path + " is gone; the job cannot be resumed.\n");
        // A piece must have exactly the size noted: one noted with 1200 bytes that now has 1100
        // has changed since the sort began, and the resumed job would not sort the same records.
        if (size != piece.size)
            return Status::stop(4, "The piece " + piece.path + " holds " + std::to_string(size) + " bytes, not the " +
                                       std::to_string(piece.size) + " it held; the job cannot be resumed.\n");
    }
    int input = 0;
    MORVA_ASSIGN_OR_RETURN(input, open_input_or_fail(job));
    Status taken = read_input_from_pieces(job, input, noted);
    file_close(input);
    return taken;
}

// Returns nothing, so neither a failed look-up nor a failed removal changes how the run ends.
void remove_pieces_note() {
    Result<OwnFile> note = own_file_state(pieces_note);
    // Quiet as the look-up above: a note that cannot be removed is only left.
    if (note.is_ok() && note.value() == OwnFile::own) (void)file_remove_own(pieces_note);
}

}  // namespace morva
