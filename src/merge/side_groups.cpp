#include "merge/side_groups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk/file_layer.h"
#include "job/parameters.h"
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

// Each channel of a side group gets its share of the pass's memory, but never less than
// this; the buffers of a wave may then pass the pass's memory by at most the slack, about
// what the read-ahead of a pass with helpers takes beyond it.
constexpr int32_t smallest_side_buffer = 64 * 1024;
constexpr int64_t side_memory_slack = 8 * 1024 * 1024;

struct SideGroup {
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
    bool merged = false;

    SideGroup() = default;
    SideGroup(const SideGroup&) = delete;
    SideGroup& operator=(const SideGroup&) = delete;
    ~SideGroup() {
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

// On the main thread: opens the group's files and obtains its buffers, as the group would
// find them after the groups before it. False when that fails (the pass then merges it).
// room: the longest line a pass without side groups takes (its buffer size); a channel holds
// no more, so that a longer line is refused where that pass refuses it.
bool prepare(SideGroup& group, const SidePass& pass, int32_t size, int32_t room) {
    const int files = pass.files, g = group.index;
    const int consumed = g * files;
    group.n = pass.strings - consumed < files ? pass.strings - consumed : files;
    const int f = g % files;
    char* name = params.file_names[pass.first_output + f];
    if (g < files) {
        if (name[work_name_created_mark] == 0) name[work_name_created_mark] = ':';
        group.output = file_create(name);
        group.output_start = 0;
    } else {
        group.output = file_open_read_write(name);
        group.output_start = handle_is_open(group.output) ? file_seek_end(group.output) : -1;
    }
    if (!handle_is_open(group.output) || group.output_start < 0) return false;
    for (int k = 0; k < merge_input_limit; ++k) {
        group.done[k] = 1;
        group.current[k] = nullptr;
    }
    for (int k = 0; k < group.n; ++k) {
        const char* input = params.file_names[pass.input_level + k];
        int handle = file_open_read(input);
        auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)size + record_guard_bytes));
        group.channels[k] = MergeChannel{buffer, 0, 0, size, 0, handle, input};
        if (buffer == nullptr || !handle_is_open(handle)) return false;
        std::memset(buffer + size, 0, record_guard_bytes);
        group.starts[k] = string_starts.offsets[consumed + k + 1];
        group.channels[k].read_from = group.starts[k];
        group.channels[k].record_room = room < size ? room : size;
        group.counts[k] = params.run_table[consumed + k + 1];
        group.done[k] = 0;
    }
    group.counts[group.n] = 0;
    auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)size));
    group.channels[merge_output_channel] = MergeChannel{buffer, 0, (uint32_t)(size / 2 - 4), size, 0, 0};
    return buffer != nullptr;
}

// On a worker: the group as merge_group merges it, its progress kept.
void merge_side_group(SideGroup& group, int first_output, int files) {
    SideGroupScope scope(&group.progress);
    try {
        const int record_length = params.record_length;
        const unsigned kind = dbase_kind();
        for (int k = 0; k < group.n; ++k) {
            group.current[k] = read_record(&group.channels[k], record_length, kind);
            group.done[k] = group.current[k] == nullptr ? 1 : 0;
        }
        char line[320];
        std::snprintf(line, sizeof line, "\t                    to %s\r",
                      params.file_names[first_output + group.index % files]);
        group.progress += line;
        group.written = merge_strings(group.channels, group.counts, group.output, group.current, group.done, group.n);
        // A string that ended before its count: merge_group reports a logic error.
        for (int k = 0; k < group.n; ++k)
            if (group.counts[k] > 0) throw GroupAbandoned{};
        std::snprintf(line, sizeof line, "Complete.%46s\r", "");
        group.progress += line;
        flush_channel(group.output, &group.channels[merge_output_channel]);
        int output = group.output;
        group.output = 0;
        if (file_close(output) != 0) throw GroupAbandoned{};
        for (int k = 0; k < group.n; ++k) {
            const MergeChannel& channel = group.channels[k];
            group.stops[k] = group.done[k] ? -1 : channel.buffer_offset + (group.current[k] - channel.buffer);
        }
        group.merged = true;
    } catch (const GroupAbandoned&) {
        group.merged = false;
    }
}

// Whether the group read its strings from where the groups before it left each file.
bool follows(const SideGroup& group, const int64_t* positions, int files) {
    for (int k = 0; k < files; ++k) {
        int64_t expected = k < group.n ? group.starts[k] : -1;
        if (positions[k] != expected) return false;
    }
    return true;
}

// The groups from the first one not taken on leave the files they append to as they found
// them, for the pass to merge those groups itself; one that cannot be cut back ends the run.
void undo_outputs(std::vector<std::unique_ptr<SideGroup>>& wave, size_t from, const SidePass& pass) {
    for (size_t i = from; i < wave.size(); ++i) {
        SideGroup& group = *wave[i];
        if (group.output_start <= 0) continue;  // created: the pass creates it again
        const char* name = params.file_names[pass.first_output + group.index % pass.files];
        if (!handle_is_open(group.output)) group.output = file_open_read_write(name);
        if (!handle_is_open(group.output)) report_write_failure(group.output, name);
        if (!file_truncate(group.output, group.output_start)) report_write_failure(group.output, name);
    }
}

}  // namespace

int merge_side_groups(const SidePass& pass, int64_t* positions, StringStarts* next_starts) {
    const int files = pass.files;
    for (int k = 0; k < files; ++k) positions[k] = 0;
    const int threads = worker_threads();
    if (threads < 2 || pass.groups < 2 || files < 2 || comparisons_may_print()) return 0;
    if (!string_starts.known || string_starts.strings != pass.strings || string_starts.files != files) return 0;
    const int record_length = params.record_length;
    const long longest = record_length > 0 ? record_length : params.max_record_length;
    const int32_t memory = merge_memory(files);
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

        std::vector<std::unique_ptr<SideGroup>> groups;
        int prepared = 0;
        for (int i = 0; i < wave; ++i) {
            groups.emplace_back(new SideGroup);
            groups.back()->index = g + i;
            if (!prepare(*groups.back(), pass, size, serial_size)) break;
            ++prepared;
        }
        shared_worker_pool(threads - 1).split(0, prepared - 1, 1, [&](int32_t a, int32_t b) {
            for (int32_t i = a; i <= b; ++i) merge_side_group(*groups[(size_t)i], pass.first_output, files);
        });
        for (int i = 0; i < wave; ++i) {
            SideGroup& group = *groups[(size_t)i];
            if (i >= prepared || !group.merged || !follows(group, positions, files)) {
                undo_outputs(groups, (size_t)i, pass);
                return group.index;
            }
            print_progress("%s", group.progress.c_str());
            output_counts[group.index] = group.written;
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

}  // namespace morva
