#include "merge/side_merges.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/file_layer.h"
#include "disk/output_file.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace morva {

namespace {

// A sort's pass inputs are its work files, never read through a link; a merge job's are the user's.
Result<int> open_pass_input(const Job& job, const char* name) {
    return is_merge_job(job) ? file_open_read(name) : file_open_read_own(name);
}

// Each channel of a side group gets its share of the pass's memory, but never less than
// this; the buffers of a wave may then pass the pass's memory by at most the slack, which
// keeps the run within its share and 16 MiB beside the program's own pages and threads.
constexpr int32_t smallest_side_buffer = 64 * 1024;
constexpr int64_t side_memory_slack = 4 * 1024 * 1024;

// A group of a pass, or a range of the final pass, merged on a thread of its own.
struct SideMerge {
    int index = 0;
    int n = 0;            // its strings, on channels 0..n-1
    int output = 0;       // the handle of its output file
    int64_t output_start = 0;
    int64_t starts[merge_input_limit] = {};  // where its strings begin, by the table
    MergeChannel channels[merge_output_channel + 1] = {};
    unsigned char* current[merge_input_limit] = {};
    uint8_t done[merge_input_limit] = {};
    int32_t counts[merge_input_limit + 1] = {};
    std::string progress;
    int64_t written = 0;
    int64_t stops[merge_input_limit] = {};  // where each channel stands after it (-1: at its end)
    int64_t output_end = -1;                // the output's position after it
    bool merged = false;

    SideMerge() = default;
    SideMerge(const SideMerge&) = delete;
    SideMerge& operator=(const SideMerge&) = delete;
    ~SideMerge() {
        for (int k = 0; k < n; ++k) {
            if (handle_is_open(channels[k].handle)) file_close(channels[k].handle);
            std::free(channels[k].buffer);
        }
        std::free(channels[merge_output_channel].buffer);
        if (handle_is_open(output)) file_close(output);
    }
};

// The buffer size of each channel of a wave of `wave` groups, or 0 when it does not fit.
int32_t side_buffer_size(int64_t memory, int wave, int files, long longest) {
    const int64_t buffers = (int64_t)wave * (files + 1);
    int64_t size = memory / buffers;
    if (size < smallest_side_buffer) size = smallest_side_buffer;
    if (size > INT32_MAX / 2) size = INT32_MAX / 2;
    if (buffers * size > memory + side_memory_slack) return 0;
    if (size < longest + 2) return 0;
    return (int32_t)size;
}

// On the main thread: opens the unit's input files and obtains its buffers; channel k
// reads from[k] on (and at most left[k] bytes, -1: up to the file's end), counts[k] records
// owed. False when that fails (the pass then merges those strings itself); the stop of a
// look-up of an input's name that failed, which stops the pass as it would stop one thread.
// room: the longest line a pass without side merges takes (its buffer size); a channel
// holds no more, so that a longer line is refused where that pass refuses it.
Result<bool> open_side_inputs(Job& job, SideMerge& unit, int input_level, int32_t size, int32_t room,
                              const int64_t* from, const int64_t* left, const int32_t* counts, int32_t output_size) {
    for (int k = 0; k < merge_input_limit; ++k) {
        unit.done[k] = 1;
        unit.current[k] = nullptr;
    }
    for (int k = 0; k < unit.n; ++k) {
        const char* input = job.params.file_names[input_level + k].name();
        int handle = -1;
        MORVA_ASSIGN_OR_RETURN(handle, open_pass_input(job, input));
        auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)size + record_guard_bytes));
        unit.channels[k] = MergeChannel{buffer, 0, 0, size, 0, handle, input};
        unit.channels[k].job = &job;
        unit.channels[k].side_progress = &unit.progress;
        if (buffer == nullptr || !handle_is_open(handle)) return false;
        std::memset(buffer + size, 0, record_guard_bytes);
        unit.starts[k] = from[k];
        unit.channels[k].kind = ChannelKind::positional;
        unit.channels[k].read_from = from[k];
        unit.channels[k].read_left = left != nullptr ? left[k] : -1;
        unit.channels[k].record_room = room < size ? room : size;
        unit.channels[k].user_input = is_merge_job(job) ? (int8_t)(k + 1) : 0;
        unit.counts[k] = counts[k];
        unit.done[k] = 0;
    }
    unit.counts[unit.n] = 0;
    auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)output_size));
    unit.channels[merge_output_channel] = MergeChannel{buffer, 0, (uint32_t)(output_size / 2 - 4), output_size, 0, 0};
    unit.channels[merge_output_channel].job = &job;
    unit.channels[merge_output_channel].side_progress = &unit.progress;
    return buffer != nullptr;
}

// On the main thread: the group's output file as merge_group opens it, and its inputs as
// the group would find them after the groups before it. False when the pass merges the
// group itself; the stop of a look-up of a name that failed.
Result<bool> prepare(Job& job, SideMerge& group, const SidePass& pass, int32_t size, int32_t room) {
    const int files = pass.files, g = group.index;
    const int consumed = g * files;
    group.n = pass.strings - consumed < files ? pass.strings - consumed : files;
    const int f = g % files;
    FileSlot& slot = job.params.file_names[pass.first_output + f];
    const char* name = slot.name();
    if (g < files) {
        slot.mark_created();
        MORVA_ASSIGN_OR_RETURN(group.output, file_create_own(name));
        group.output_start = 0;
    } else {
        MORVA_ASSIGN_OR_RETURN(group.output, file_open_read_write_own(name));
        group.output_start = handle_is_open(group.output) ? file_seek_end(group.output) : -1;
    }
    if (!handle_is_open(group.output) || group.output_start < 0) return false;
    return open_side_inputs(job, group, pass.input_level, size, room, &job.string_starts.offsets[consumed + 1], nullptr,
                            &job.params.run_table[consumed + 1], size);
}

// On a worker: merges the unit's strings into its output, flushes and closes it, and notes
// where each input stands. A group keeps the progress lines merge_group shows and must use
// its counts up, as merge_group must. False when the unit was abandoned: its channels
// print nothing and end no run, but stop (merge_channels.h).
bool run_side_merge(Job& job, const Comparator& comparator, SideMerge& unit, const char* group_output_name) {
    const int record_length = job.params.record_length;
    const unsigned kind = job.dbase_kind();
    for (int k = 0; k < unit.n; ++k) {
        unit.current[k] = read_record(&unit.channels[k], record_length, kind);
        if (unit.current[k] == nullptr && unit.channels[k].stop.stopped()) return false;
        unit.done[k] = unit.current[k] == nullptr ? 1 : 0;
    }
    if (group_output_name != nullptr) unit.progress += group_start_line(group_output_name);
    Result<int64_t> written =
        merge_strings(job, comparator, unit.channels, unit.counts, unit.output, unit.current, unit.done, unit.n);
    if (!written.is_ok()) return false;
    unit.written = written.value();
    if (group_output_name != nullptr) {
        // A string that ended before its count: merge_group reports a logic error.
        for (int k = 0; k < unit.n; ++k)
            if (unit.counts[k] > 0) return false;
        unit.progress += group_end_line();
    }
    if (!flush_channel(unit.output, &unit.channels[merge_output_channel])) return false;
    unit.output_end = file_position(unit.output);
    int output = unit.output;
    unit.output = 0;
    if (file_close(output) != 0) return false;
    for (int k = 0; k < unit.n; ++k) {
        const MergeChannel& channel = unit.channels[k];
        unit.stops[k] = unit.done[k] ? -1 : channel.buffer_offset + (unit.current[k] - channel.buffer);
    }
    return true;
}

// Whether the group read its strings from where the groups before it left each file.
bool follows(const SideMerge& group, const int64_t* positions, int files) {
    for (int k = 0; k < files; ++k) {
        int64_t expected = k < group.n ? group.starts[k] : -1;
        if (positions[k] != expected) return false;
    }
    return true;
}

// The groups from the first one not taken on leave the files they append to as they found
// them, for the pass to merge those groups itself; one that cannot be cut back stops the run.
Status undo_outputs(const Job& job, std::vector<std::unique_ptr<SideMerge>>& wave, size_t from, const SidePass& pass) {
    for (size_t i = from; i < wave.size(); ++i) {
        SideMerge& group = *wave[i];
        if (group.output_start <= 0) continue;  // created: the pass creates it again
        const char* name = job.params.file_names[pass.first_output + group.index % pass.files].name();
        if (!handle_is_open(group.output)) MORVA_ASSIGN_OR_RETURN(group.output, file_open_read_write_own(name));
        if (!handle_is_open(group.output) || !file_truncate(group.output, group.output_start))
            return write_failure(group.output, name);
    }
    return Status::ok();
}

}  // namespace

Result<int> merge_side_groups(Job& job, const Comparator& comparator, MergePass& merge, const SidePass& pass,
                              int64_t* positions, StringStarts* next_starts) {
    uint8_t* const channel_done = merge.channels.done;
    const int files = pass.files;
    for (int k = 0; k < files; ++k) positions[k] = 0;
    const int threads = pass.pool.threads();
    if (threads < 2 || pass.groups < 2 || files < 2 || comparisons_may_print(job)) return 0;
    const StringStarts& starts = job.string_starts;
    if (!starts.known || starts.strings != pass.strings || starts.files != files) return 0;
    const int record_length = job.params.record_length;
    const long longest = record_length > 0 ? record_length : job.params.max_record_length;
    const int32_t memory = merge_memory(job, files);
    // A pass that refuses its buffers refuses them before its first group.
    const int32_t serial_size = memory / (files + 1);
    if (serial_size <= 0 || serial_size < longest) return 0;

    for (int k = 0; k < merge_input_limit; ++k) channel_done[k] = k < files ? 0 : 1;
    int g = 0;
    while (g < pass.groups) {
        int wave = pass.groups - g;
        if (wave > files) wave = files;
        if (wave > threads) wave = threads;
        int32_t size = 0;
        while (wave >= 2 && (size = side_buffer_size(memory, wave, files, longest)) == 0) --wave;
        if (wave < 2) return g;

        std::vector<std::unique_ptr<SideMerge>> groups;
        int prepared = 0;
        for (int i = 0; i < wave; ++i) {
            groups.emplace_back(new SideMerge);
            groups.back()->index = g + i;
            bool prepared_group = false;
            MORVA_ASSIGN_OR_RETURN(prepared_group, prepare(job, *groups.back(), pass, size, serial_size));
            if (!prepared_group) break;
            ++prepared;
        }
        pass.pool.split(0, prepared - 1, 1, [&](int32_t a, int32_t b) {
            for (int32_t i = a; i <= b; ++i) {
                SideMerge& group = *groups[(size_t)i];
                group.merged = run_side_merge(job, comparator, group,
                                              job.params.file_names[pass.first_output + group.index % files].name());
            }
        });
        for (int i = 0; i < wave; ++i) {
            SideMerge& group = *groups[(size_t)i];
            if (i >= prepared || !group.merged || !follows(group, positions, files)) {
                MORVA_RETURN_IF_STOPPED(undo_outputs(job, groups, (size_t)i, pass));
                return group.index;
            }
            print_progress("%s", group.progress.c_str());
            merge.output_counts[group.index] = group.written;
            for (int k = 0; k < group.n; ++k) {
                channel_done[k] = group.done[k];
                positions[k] = group.stops[k];
            }
            note_string_start(next_starts, group.index + 1, group.output_start);
        }
        g += wave;
    }
    return g;
}

namespace {

// The output buffer of each range, or half of it as often as the memory asks beside the
// inputs' buffers (each is written out at half full, so about half of it is ever touched).
constexpr int32_t ranged_output_buffer = 1024 * 1024;
// What the ranges' buffers may take beyond the pass's memory. A sort job keeps within the
// share it announced and 16 MiB, which the program's own pages and threads share with
// these buffers; a merge job announces no share, and its writes wait less with larger ones.
constexpr int64_t ranged_sort_memory_slack = 6 * 1024 * 1024;
constexpr int64_t ranged_merge_memory_slack = 12 * 1024 * 1024;
// Inputs smaller than this the final pass merges fast enough on one thread.
constexpr int64_t smallest_ranged_bytes = 512 * 1024;

// The records of one input of the final pass, found by their offsets (each of its strings
// is a whole file): where records start, and a record as a channel holds it. A line is
// looked for in windows that grow up to the longest line the pass takes.
class RecordProbe {
public:
    RecordProbe(int handle, int64_t data_end, int record_length, bool lf, long longest)
        : handle_(handle), data_end_(data_end), record_length_(record_length), lf_(lf),
          bound_((size_t)longest + 4) {}

    bool failed() const { return failed_; }

    // The first record start at or after offset (the end of the data when there is none).
    int64_t start_at_or_after(int64_t offset) {
        if (offset <= 0) return 0;
        if (offset >= data_end_) return data_end_;
        if (record_length_ > 0) {
            int64_t start = (offset + record_length_ - 1) / record_length_ * record_length_;
            return start < data_end_ ? start : data_end_;
        }
        // The line end before a line start may begin up to its length before it.
        const int64_t back = offset - (lf_ ? 1 : 2);
        const int64_t from = back > 0 ? back : 0;
        unsigned char* end = line_end_from(from);
        if (end == nullptr) return data_end_;
        return from + (end - window_.data()) + (lf_ ? 1 : 2);
    }

    // The record at a record start, followed by NULs as a channel holds it; nullptr on failure.
    const unsigned char* record_at(int64_t start) {
        if (record_length_ > 0) {
            if (fill(start, (size_t)record_length_) < record_length_) failed_ = true;
            return failed_ ? nullptr : window_.data();
        }
        unsigned char* end = line_end_from(start);
        if (end == nullptr) {
            failed_ = true;
            return nullptr;
        }
        std::memset(end, 0, window_.size() - (size_t)(end - window_.data()));
        return window_.data();
    }

    // The bytes of the record at start as a channel holds them (for a splitter kept apart).
    std::vector<unsigned char> copy_at(int64_t start) {
        const unsigned char* record = record_at(start);
        if (record == nullptr) return {};
        return std::vector<unsigned char>(record, record + window_.size());
    }

    // The first record start whose record satisfies after(record), by bisection over the
    // offsets (records are in order, so after holds from some record on); the end of the
    // data when none does.
    template <typename After>
    int64_t first_start(After after) {
        int64_t lo = 0, hi = data_end_;  // lo: a start not yet tested; hi: a start that holds, or the end
        while (lo < hi && !failed_) {
            int64_t middle = start_at_or_after(lo + (hi - lo) / 2);
            if (middle >= hi) middle = lo;  // no start between the middle and hi: test lo
            const unsigned char* record = record_at(middle);
            if (record == nullptr) break;
            if (after(record)) hi = middle;
            else lo = start_at_or_after(middle + 1);
        }
        return lo;
    }

private:
    // Reads up to want bytes at from into the window, NULs behind them; the bytes read.
    int fill(int64_t from, size_t want) {
        int64_t room = data_end_ - from;
        if ((int64_t)want > room) want = room > 0 ? (size_t)room : 0;
        window_.resize(want + record_guard_bytes);
        int got = want > 0 ? file_read_full_at(handle_, window_.data(), (int)want, from) : 0;
        if (got < 0) {
            failed_ = true;
            got = 0;
        }
        std::memset(window_.data() + got, 0, window_.size() - (size_t)got);
        return got;
    }

    // The first line end at or after from, in the window filled from there; nullptr at the
    // end of the data, or (failed) past the longest line.
    unsigned char* line_end_from(int64_t from) {
        for (size_t want = first_window < bound_ ? first_window : bound_;; want = want * 4 < bound_ ? want * 4 : bound_) {
            int got = fill(from, want);
            unsigned char* end = got > 0 ? find_line_end(window_.data(), (size_t)got, lf_) : nullptr;
            if (end != nullptr) return end;
            if (from + got >= data_end_) return nullptr;
            if (want >= bound_ || failed_) {
                failed_ = true;
                return nullptr;
            }
        }
    }

    static constexpr size_t first_window = 4096;
    int handle_;
    int64_t data_end_;
    int record_length_;
    bool lf_;
    size_t bound_;
    std::vector<unsigned char> window_;
    bool failed_ = false;
};

// Where a work file's records end: before the end mark that closes a level-1 file, at the
// end of a file a pass wrote; -1 for anything else (a cut record or line).
int64_t data_end_of(const Job& job, int handle) {
    int64_t size = file_seek_end(handle);
    if (size <= 0) return size;
    unsigned char last[2] = {0, 0};
    const int64_t from = size >= 2 ? size - 2 : 0;
    if (file_read_full_at(handle, last, (int)(size - from), from) != (int)(size - from)) return -1;
    const unsigned char final_byte = size >= 2 ? last[1] : last[0];
    const unsigned char before = size >= 2 ? last[0] : '\n';
    const int record_length = job.params.record_length;
    if (record_length > 0) {
        if (final_byte == end_of_data_mark && size % record_length == 1) return size - 1;
        return size % record_length == 0 ? size : -1;
    }
    // A merge job's LF file holds its last ^Z as data, a line without its LF: one thread merges it.
    if (final_byte == end_of_data_mark && before == '\n') return is_merge_job(job) && lf_lines(job.params) ? -1 : size - 1;
    return final_byte == '\n' ? size : -1;
}

// The progress lines merge_group shows for a group whose counts add up to `sum` and of
// which `taken` records were merged.
std::string group_progress(const char* name, int64_t sum, int64_t taken) {
    std::string text = group_start_line(name);
    const ProgressPlan plan = progress_plan(sum);
    int shown = 0;
    for (int64_t mark = 0; mark < taken; mark = plan.interval > 0 ? mark + plan.interval : taken) {
        text += group_percent_line(shown);
        shown += plan.step;
    }
    return text + group_end_line();
}

// A record as the comparator takes it, kept apart from the buffer it was read in.
// Its room is zeroed once: a copy rewrites only the bytes a longer one before it left.
struct KeptRecord {
    std::vector<unsigned char> bytes;
    size_t used = 0;  // bytes that may not be zero
    bool empty() const { return used == 0; }
    void keep(const unsigned char* record, size_t length) {
        if (bytes.size() < length + 2 + record_guard_bytes) bytes.resize(length + 2 + record_guard_bytes, 0);
        std::memcpy(bytes.data(), record, length);
        const size_t end = length + 2;
        std::memset(bytes.data() + length, 0, (used > end ? used : end) - length);
        used = end;
    }
};

// On a worker: whether the records of the output's bytes from..from+length come in the
// merge's order (a merge job's inputs in order give such an output, and only they do:
// a merge keeps each input's records in their order). first and last get copies of the
// region's first and last records. The stop of a look-up of the name that failed.
Result<bool> output_in_order(Job& job, const Comparator& comparator, const char* name, int64_t from, int64_t length,
                             int32_t size, KeptRecord* first, KeptRecord* last) {
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_open_read(name));
    auto* buffer = static_cast<unsigned char*>(std::malloc((size_t)size + record_guard_bytes));
    bool in_order = handle_is_open(handle) && buffer != nullptr;
    if (in_order) {
        std::memset(buffer + size, 0, record_guard_bytes);
        MergeChannel channel{buffer, 0, 0, size, 0, handle, name};
        channel.job = &job;
        channel.kind = ChannelKind::positional;
        channel.read_from = from;
        channel.read_left = length;
        std::string unseen;
        channel.side_progress = &unseen;  // prints nothing: a failure only stops the channel
        const int record_length = job.params.record_length;
        const unsigned kind = job.dbase_kind();
        KeptRecord previous;
        while (const unsigned char* record = read_record(&channel, record_length, kind)) {
            if (!previous.empty() && comparator.compare(previous.bytes.data(), record) < 0) {
                in_order = false;
                break;
            }
            previous.keep(record, record_length > 0 ? (size_t)record_length : channel.record_bytes);
            if (first->empty()) *first = previous;
        }
        *last = previous;
        if (channel.stop.stopped()) in_order = false;
    }
    if (handle_is_open(handle)) file_close(handle);
    std::free(buffer);
    return in_order;
}

}  // namespace

namespace {

// Whether the final pass may be tried in ranges at all: threads, inputs that are regular
// files of one string each, an output that is a file, and comparisons that print nothing.
Result<bool> ranges_apply(const Job& job, const FinalPass& pass, int threads) {
    const int n = pass.files;
    if (threads < 2 || n < 2 || pass.strings != n || comparisons_may_print(job) || job.unique()) return false;
    if (is_dbase_kind(job.dbase_kind())) return false;
    const char* name = job.params.file_names[pass.output_entry].name();
    if (name[0] == ':') return false;
    // Only regular files are opened more than once or at offsets: a pipe opened and closed
    // again would lose what its writer sent, or leave its reader without an end.
    FileKind kind = FileKind::missing;
    MORVA_ASSIGN_OR_RETURN(kind, file_kind(name));
    if (kind == FileKind::other) return false;
    for (int k = 0; k < n; ++k) {
        MORVA_ASSIGN_OR_RETURN(kind, file_kind(job.params.file_names[pass.input_level + k].name()));
        if (kind != FileKind::regular) return false;
    }
    return true;
}

// How the final pass is cut: the inputs, the splitters and where each range begins in each
// input and in the output. Every step checks what it found; false at the first that fails.
class RangePlan {
public:
    RangePlan(Job& job, const Comparator& comparator, const FinalPass& pass)
        : job_(job), comparator_(comparator), pass_(pass), n_(pass.files), inputs_((size_t)pass.files) {}
    ~RangePlan() {
        for (Input& input : inputs_)
            if (handle_is_open(input.handle)) file_close(input.handle);
    }
    RangePlan(const RangePlan&) = delete;
    RangePlan& operator=(const RangePlan&) = delete;

    // The strings' counts as the block holds them (a merge job's inputs are the user's
    // files: their records are not counted, and only an output found in order shows they
    // were), and the buffers of `ranges` ranges (at most the threads) that the memory allows.
    bool size_buffers(int threads) {
        counted_ = !is_merge_job(job_);
        const int record_length = job_.params.record_length;
        const long known_longest = record_length > 0 ? record_length : job_.params.max_record_length;
        for (int k = 0; k < n_; ++k) {
            const int32_t count = job_.params.run_table[k + 1];
            if (counted_ ? count <= 0 || count == uncounted_mark : count != uncounted_mark) return false;
            sum_ += count;
        }
        const int32_t memory = merge_memory(job_, n_);
        serial_size_ = memory / (n_ + 1);
        if (serial_size_ <= 0 || serial_size_ < known_longest) return false;
        // A line of a merge job may be as long as the pass's buffers take.
        longest_ = known_longest > 0 ? known_longest : serial_size_;
        ranges_ = threads;
        while (ranges_ >= 2 && (size_ = side_buffer_size(memory, ranges_, n_, known_longest)) == 0) --ranges_;
        if (ranges_ < 2) return false;
        // Every range writes the one output: larger writes wait less for each other.
        output_size_ = ranged_output_buffer;
        const int64_t slack = counted_ ? ranged_sort_memory_slack : ranged_merge_memory_slack;
        while (output_size_ > size_ && ranges_ * ((int64_t)n_ * size_ + output_size_) > memory + slack)
            output_size_ /= 2;
        if (output_size_ < size_) output_size_ = size_;
        return true;
    }

    // The inputs, each a whole file with its records up to data_end; small inputs go the
    // way of one thread before anything is read.
    // The stop of a look-up of an input's name that failed.
    Result<bool> open_inputs() {
        const int record_length = job_.params.record_length;
        int64_t bytes = 0;
        for (int k = 0; k < n_; ++k) {
            Input& input = inputs_[(size_t)k];
            MORVA_ASSIGN_OR_RETURN(input.handle,
                                   open_pass_input(job_, job_.params.file_names[pass_.input_level + k].name()));
            if (!handle_is_open(input.handle)) return false;
            bytes += file_seek_end(input.handle);
        }
        if (bytes < smallest_ranged_bytes) return false;
        for (int k = 0; k < n_; ++k) {
            Input& input = inputs_[(size_t)k];
            input.data_end = data_end_of(job_, input.handle);
            if (input.data_end < 0) return false;
            if (counted_ && record_length > 0 && input.data_end / record_length != job_.params.run_table[k + 1])
                return false;
            if (input.data_end > inputs_[(size_t)widest_].data_end) widest_ = k;
        }
        return true;
    }

    // Splitters: records of the widest input at even offsets.
    bool choose_splitters() {
        const Input& widest = inputs_[(size_t)widest_];
        RecordProbe probe(widest.handle, widest.data_end, job_.params.record_length, lf_lines(job_.params), longest_);
        for (int r = 1; r < ranges_; ++r) {
            int64_t start = probe.start_at_or_after(widest.data_end / ranges_ * r);
            if (start >= widest.data_end) break;
            if (!splitter_starts_.empty() && start <= splitter_starts_.back()) continue;
            splitter_starts_.push_back(start);
        }
        return !probe.failed() && !splitter_starts_.empty();
    }

    // Range r takes, of each input, what the merge writes before splitter r+1 and not before
    // splitter r; on equal keys the lower input comes first, so an input before the
    // splitter's gives its equal records to the range before, one after it to the range
    // after. Each splitter is searched for on a thread; the bounds must not go back.
    bool cut_inputs() {
        const size_t splitters = splitter_starts_.size();
        bounds_.assign(splitters + 2, std::vector<int64_t>((size_t)n_, 0));
        for (int k = 0; k < n_; ++k) bounds_[splitters + 1][(size_t)k] = inputs_[(size_t)k].data_end;
        std::vector<uint8_t> found(splitters, 0);
        pass_.pool.split(0, (int32_t)splitters - 1, 1, [&](int32_t a, int32_t b) {
            for (int32_t j = a; j <= b; ++j) found[(size_t)j] = cut_at(j) ? 1 : 0;
        });
        for (uint8_t fine : found)
            if (!fine) return false;
        output_starts_.assign(range_count() + 1, 0);
        for (size_t r = 0; r <= range_count(); ++r)
            for (int k = 0; k < n_; ++k) {
                if (r > 0 && bounds_[r][(size_t)k] < bounds_[r - 1][(size_t)k]) return false;
                output_starts_[r] += bounds_[r][(size_t)k];
            }
        return true;
    }

    size_t range_count() const { return splitter_starts_.size() + 1; }
    const std::vector<int64_t>& bounds(size_t r) const { return bounds_[r]; }
    int64_t output_start(size_t r) const { return output_starts_[r]; }
    int n() const { return n_; }
    bool counted() const { return counted_; }
    int64_t sum() const { return sum_; }
    int32_t size() const { return size_; }
    int32_t serial_size() const { return serial_size_; }
    int32_t output_size() const { return output_size_; }

private:
    struct Input {
        int handle = 0;
        int64_t data_end = 0;
    };

    // On a worker: where splitter j cuts each input.
    bool cut_at(int32_t j) {
        const Input& widest = inputs_[(size_t)widest_];
        RecordProbe own(widest.handle, widest.data_end, job_.params.record_length, lf_lines(job_.params), longest_);
        const std::vector<unsigned char> splitter = own.copy_at(splitter_starts_[(size_t)j]);
        if (splitter.empty()) return false;
        for (int k = 0; k < n_; ++k) {
            int64_t bound = splitter_starts_[(size_t)j];
            if (k != widest_) {
                RecordProbe probe(inputs_[(size_t)k].handle, inputs_[(size_t)k].data_end, job_.params.record_length,
                                  lf_lines(job_.params), longest_);
                const unsigned char* s = splitter.data();
                const Comparator& order = comparator_;
                bound =
                    k < widest_
                        ? probe.first_start([s, &order](const unsigned char* r) { return order.compare(r, s) < 0; })
                        : probe.first_start([s, &order](const unsigned char* r) { return order.compare(r, s) <= 0; });
                if (probe.failed()) return false;
            }
            bounds_[(size_t)j + 1][(size_t)k] = bound;
        }
        return true;
    }

    Job& job_;
    const Comparator& comparator_;
    const FinalPass& pass_;
    int n_;
    bool counted_ = true;
    int64_t sum_ = 0;
    int32_t serial_size_ = 0;
    long longest_ = 0;
    int ranges_ = 0;
    int32_t size_ = 0;
    int32_t output_size_ = 0;
    std::vector<Input> inputs_;
    int widest_ = 0;
    std::vector<int64_t> splitter_starts_;
    std::vector<std::vector<int64_t>> bounds_;  // bounds_[r][k]: where range r begins in input k, then the ends
    std::vector<int64_t> output_starts_;
};

// Each range merges its parts into its part of the file through a handle of its own. True
// when every one merged, read its parts exactly, wrote exactly its bytes, and together they
// used each string's count up; *total gets the records they took. The stop of a look-up
// of a name that failed.
Result<bool> merge_ranges(Job& job, const Comparator& comparator, const RangePlan& plan, const FinalPass& pass,
                          const std::string& file, std::vector<std::unique_ptr<SideMerge>>& units, int64_t* total) {
    const int n = plan.n();
    const size_t range_count = plan.range_count();
    std::vector<int32_t> owed((size_t)n, INT32_MAX);
    for (size_t r = 0; r < range_count; ++r) {
        units.emplace_back(new SideMerge);
        SideMerge& unit = *units.back();
        unit.n = n;
        std::vector<int64_t> left((size_t)n, -1);
        if (r + 1 < range_count)
            for (int k = 0; k < n; ++k) left[(size_t)k] = plan.bounds(r + 1)[(size_t)k] - plan.bounds(r)[(size_t)k];
        MORVA_ASSIGN_OR_RETURN(unit.output, file_open_read_write(file.c_str()));
        if (!handle_is_open(unit.output) || !file_seek(unit.output, plan.output_start(r))) return false;
        bool opened = false;
        MORVA_ASSIGN_OR_RETURN(opened, open_side_inputs(job, unit, pass.input_level, plan.size(), plan.serial_size(),
                                                        plan.bounds(r).data(), left.data(), owed.data(),
                                                        plan.output_size()));
        if (!opened) return false;
    }
    std::vector<uint8_t> ran(range_count, 0);
    pass.pool.split(0, (int32_t)range_count - 1, 1, [&](int32_t a, int32_t b) {
        for (int32_t r = a; r <= b; ++r)
            ran[(size_t)r] = run_side_merge(job, comparator, *units[(size_t)r], nullptr) ? 1 : 0;
    });
    std::vector<int64_t> taken((size_t)n, 0);
    bool merged = true;
    for (size_t r = 0; r < range_count && merged; ++r) {
        const SideMerge& unit = *units[r];
        const bool last = r + 1 == range_count;
        merged = ran[r] && (last || unit.output_end == plan.output_start(r + 1));
        for (int k = 0; k < n && merged; ++k) {
            // A bounded part read to its end: an end mark inside it would have ended it early.
            const MergeChannel& channel = unit.channels[k];
            merged = unit.done[k] == 1 && (last || (channel.read_left == 0 && channel.next == channel.end));
            taken[(size_t)k] += INT32_MAX - unit.counts[k];
        }
    }
    for (int k = 0; k < n && merged; ++k)
        merged = plan.counted() ? taken[(size_t)k] == job.params.run_table[k + 1] : taken[(size_t)k] < uncounted_mark;
    for (int k = 0; k < n; ++k) *total += taken[(size_t)k];
    return merged;
}

// A merge job's output read back: each range's part in order, and each part after the one
// before it. The stop of a look-up that failed on a worker, the first range's that did.
Result<bool> ranges_in_order(Job& job, const Comparator& comparator, const RangePlan& plan, const std::string& file,
                             WorkerPool& pool, const std::vector<std::unique_ptr<SideMerge>>& units) {
    const size_t range_count = plan.range_count();
    std::vector<KeptRecord> firsts(range_count), lasts(range_count);
    std::vector<Result<bool>> ordered(range_count, false);
    pool.split(0, (int32_t)range_count - 1, 1, [&](int32_t a, int32_t b) {
        for (int32_t r = a; r <= b; ++r) {
            const size_t at = (size_t)r;
            const int64_t end = at + 1 < range_count ? plan.output_start(at + 1) : units[at]->output_end;
            ordered[at] = output_in_order(job, comparator, file.c_str(), plan.output_start(at),
                                          end - plan.output_start(at), plan.size(), &firsts[at], &lasts[at]);
        }
    });
    for (const Result<bool>& range : ordered)
        if (!range.is_ok()) return range.status();
    const KeptRecord* before = nullptr;
    for (size_t r = 0; r < range_count; ++r) {
        if (!ordered[r].value()) return false;
        if (firsts[r].empty()) continue;
        if (before != nullptr && comparator.compare(before->bytes.data(), firsts[r].bytes.data()) < 0) return false;
        before = &lasts[r];
    }
    return true;
}

}  // namespace

Result<bool> merge_final_in_ranges(Job& job, const Comparator& comparator, MergePass& merge, const FinalPass& pass) {
    const int threads = pass.pool.threads();
    bool applies = false;
    MORVA_ASSIGN_OR_RETURN(applies, ranges_apply(job, pass, threads));
    if (!applies) return false;
    RangePlan plan(job, comparator, pass);
    if (!plan.size_buffers(threads)) return false;
    bool opened = false;
    MORVA_ASSIGN_OR_RETURN(opened, plan.open_inputs());
    if (!opened || !plan.choose_splitters() || !plan.cut_inputs()) return false;

    // The output as merge_group creates it; each range writes its part through a handle of its own.
    const char* name = job.params.file_names[pass.output_entry].name();
    std::string file;
    MORVA_ASSIGN_OR_RETURN(file, output_file_name(job, name));
    int output = -1;
    if (job.output_replaces_input())
        MORVA_ASSIGN_OR_RETURN(output, file_create_exclusive(file.c_str(), name));
    else
        MORVA_ASSIGN_OR_RETURN(output, file_create(name));
    if (!handle_is_open(output)) return false;
    std::vector<std::unique_ptr<SideMerge>> units;
    int64_t total = 0;
    Result<bool> merged = merge_ranges(job, comparator, plan, pass, file, units, &total);
    if (merged.is_ok() && merged.value() && !plan.counted())
        merged = ranges_in_order(job, comparator, plan, file, pass.pool, units);
    units.clear();
    if (!merged.is_ok()) {
        file_close(output);  // the run stops: the output stays as a stop leaves it
        return merged.status();
    }
    if (!merged.value()) {
        file_close(output);  // the pass creates it again
        if (job.output_replaces_input()) MORVA_RETURN_IF_STOPPED(file_remove_own(file.c_str()).status());
        return false;
    }
    if (!settle_output(&merge.channels.output())) return merge.channels.output().stop;
    print_progress("%s", group_progress(name, plan.sum(), total).c_str());
    MORVA_RETURN_IF_STOPPED(close_output_or_fail(job, output, output_drive_text));
    merge.output_counts[0] = total;
    for (int k = 0; k < plan.n(); ++k) merge.channels.done[k] = 1;
    return true;
}

}  // namespace morva
