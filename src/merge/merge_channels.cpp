#include "merge/merge_channels.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "disk/console_io.h"
#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "disk/read_ahead.h"
#include "disk/write_behind.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "job/sort_figures.h"
#include "keys/dbase.h"
#include "keys/key_prefix.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/worker_pool.h"

namespace morva {

MergeChannel merge_channels[10];
uint8_t channel_done[merge_input_limit];

namespace {

constexpr int probe_block = standard_buffer_size;
constexpr int probe_floor = 47104;
constexpr int smallest_output_buffer = 4096;

MergeAllocator allocator = nullptr;

// The progress text of the side group this thread merges, or nullptr (see SideMergeScope).
thread_local std::string* side_progress = nullptr;

[[noreturn]] void abandon_side_merge() { throw SideMergeAbandoned{}; }

// The drive a failed write of the output channel names: a pass's work drive, or the output's.
const char* output_device(const MergeChannel* output) {
    return output->name != nullptr ? output->name : output_drive_text;
}

// A write of the output channel; a side group's failure abandons the group.
void write_output(const MergeChannel* output, int handle, const void* data, int count) {
    if (side_progress == nullptr) {
        stop_run_if_stopped(write_or_fail(handle, data, count, output_device(output)));  // merge/ converts this
    } else if (file_write(handle, data, count) != count) {
        abandon_side_merge();
    }
}

[[noreturn]] void refuse_input_buffers() {
    std::fputs("Insufficient Memory for Input Merge Buffers!\n", stdout);
    end_run(1);
}

[[noreturn]] void refuse_record_size(long buffer, long record) {
    std::fprintf(stderr, "Insufficient Memory: merge buffers of %ld bytes cannot hold a record of %ld bytes.\n",
                 buffer, record);
    end_run(1);
}

// The longest record the channels must hold: fixed-length records have their length,
// line records the longest text met by the sort plus its CR LF (0 when unknown).
long longest_record(int record_length) {
    return record_length > 0 ? record_length : params.max_record_length;
}

void release(void* block) { std::free(block); }

// A pass with helper threads (MORVA_THREADS above 1) reads its inputs ahead and writes its
// output behind, through buffers at least this large; which lines are too long is still
// decided by the buffer size of a pass without them (record_room).
constexpr int32_t threaded_input_size = 256 * 1024;
constexpr int read_ahead_block = 256 * 1024;
constexpr int read_ahead_depth = 2;
constexpr int32_t threaded_output_size = 1024 * 1024;
// Larger output buffers than this are written as a pass without helpers writes them.
constexpr int32_t largest_output_written_behind = 1024 * 1024;
constexpr int output_ring = 2;

// The helpers of the current pass. A run that ends in the middle of a pass leaves them as
// they are (the process ends), so they live on the heap and are dropped only between passes.
//
// The output: a pass without helpers writes its buffer out whenever the next record would
// take what waits past the threshold. A threaded pass follows that rule on a count of its
// own (`waiting`) and writes at those points only, several of them gathered into one
// write, so that at any moment the file holds a prefix of what the other pass has written
// by then. Before anything is printed, it catches up to exactly that prefix: a failed
// write is reported where the other pass reports it, and a run that ends early leaves
// the same bytes.
struct PassHelpers {
    explicit PassHelpers(WorkerPool& run_pool) : pool(run_pool), writes(run_pool) {}
    WorkerPool& pool;  // the run's, whose helper threads read ahead and write behind
    std::unique_ptr<ReadAhead> reads;
    WriteBehind writes;
    unsigned char* output_buffers[output_ring] = {};
    long tickets[output_ring] = {};
    int current = 0;
    uint32_t handed = 0;      // bytes of the current buffer handed to the helper
    uint32_t waiting = 0;     // bytes a pass without helpers would hold unwritten
    uint32_t threshold = 0;   // its flush threshold
    int32_t capacity = 0;     // its buffer size
    int handle = 0;           // the output file of the group
    // Line records are framed in the read-ahead blocks themselves, the bytes of a record cut
    // by a block's end copied in front of the next block; a record longer than the room
    // there goes through the channel's own buffer instead.
    unsigned char* own_buffers[merge_input_limit] = {};  // by read-ahead file
    int lent_blocks[merge_input_limit] = {};             // the block a channel frames in, or -1
    // The read-ahead helper frames each block of line records as it reads it: every line
    // end in the block (the CR of a CR LF, or the LF) becomes NULs and is listed, and
    // every record that starts and ends in the block gets its prefix image. The merge
    // takes the line ends from the list in order; the first record of a block (it starts
    // with the bytes carried from the block before) it frames and images itself.
    struct Frames {
        std::vector<uint32_t> ends;     // block offsets of the line ends
        std::vector<uint64_t> images;   // entry j >= 1: the image of the record ending at ends[j]
        std::vector<uint8_t> imaged;    // entry j >= 1: 1 when that record has one
    };
    Frames frames[merge_input_limit][read_ahead_depth];
    const unsigned char* frame_base[merge_input_limit] = {};  // what the offsets count from
    size_t frame_next[merge_input_limit] = {};                // the next line end to take
    Frames* framing[merge_input_limit] = {};                  // the current block's, or nullptr
    KeyPrefixPlan plan{};
};

// On the helper: frames a block of line records (see Frames).
void frame_block(PassHelpers::Frames& f, unsigned char* data, int size, const KeyPrefixPlan& plan, bool lf) {
    f.ends.clear();
    unsigned char* const stop = data + size;
    unsigned char* at = data;
    while (unsigned char* end = find_line_end(at, (size_t)(stop - at), lf)) {
        end[0] = 0;
        if (!lf) end[1] = 0;
        f.ends.push_back((uint32_t)(end - data));
        at = end + (lf ? 1 : 2);
    }
    f.images.resize(f.ends.size());
    f.imaged.resize(f.ends.size());
    const uint32_t after = lf ? 1 : 2;
    for (size_t j = 1; j < f.ends.size(); ++j)
        f.imaged[j] = plan.usable && key_prefix(plan, data + f.ends[j - 1] + after, &f.images[j]) == KeyPrefixResult::ready;
}
PassHelpers* helpers = nullptr;

// Points every input channel framing in a read-ahead block at its own buffer again.
void take_back_own_buffers(MergeChannel* channels, int files) {
    if (helpers == nullptr) return;
    for (int k = 0; k < files; ++k)
        if (channels[k].helper >= 0) channels[k].buffer = helpers->own_buffers[channels[k].helper];
}

void drop_helpers() {
    if (helpers == nullptr) return;
    helpers->reads.reset();  // before any input is closed: the helper may be reading it
    stop_run_if_stopped(helpers->writes.finish());  // merge/ converts this
    for (unsigned char* buffer : helpers->output_buffers) release(buffer);
    delete helpers;
    helpers = nullptr;
}

bool written_behind(const MergeChannel* output) { return output->helper == 0 && helpers != nullptr; }

// Hands bytes handed..upto of the current buffer to the helper.
void hand_over(MergeChannel* output, uint32_t upto) {
    PassHelpers& h = *helpers;
    if (upto <= h.handed) return;
    h.tickets[h.current] =
        value_or_stop_run(h.writes.write(h.handle, output->buffer + h.handed, (int)(upto - h.handed), output_device(output)));  // merge/ converts this
    h.handed = upto;
}

// Goes on in the next buffer of the ring, once the helper has written what it held.
void next_buffer(MergeChannel* output) {
    PassHelpers& h = *helpers;
    h.current = (h.current + 1) % output_ring;
    h.writes.wait_for(h.tickets[h.current]);
    output->buffer = h.output_buffers[h.current];
    output->next = 0;
    h.handed = 0;
}

// Makes room for a record of `length` bytes in an output written behind, and says whether
// it goes straight out instead (longer than the buffer of a pass without helpers).
bool make_room_behind(int handle, uint32_t length, MergeChannel* output) {
    PassHelpers& h = *helpers;
    h.handle = handle;
    if (h.waiting + length > h.threshold && h.waiting != 0) {
        // Here a pass without helpers writes out what waits.
        h.waiting = 0;
        if (output->next >= output->end) {
            hand_over(output, output->next);
            next_buffer(output);
        }
    }
    if ((int64_t)length > h.capacity) {
        hand_over(output, output->next);
        stop_run_if_stopped(h.writes.finish());  // merge/ converts this
        next_buffer(output);
        return true;
    }
    h.waiting += length;
    return false;
}

// A read the helper made for the channel failed: what the pass wrote before it goes into
// the file first, as a pass without helpers has it there, then the failure is reported.
[[noreturn]] void report_helper_read_failure(const MergeChannel* channel) {
    int error = errno;
    settle_output();
    errno = error;
    stop_run(read_failure(channel->name));  // merge/ converts this
}

int channel_read(MergeChannel* channel, unsigned char* into, int want) {
    if (channel->read_from >= 0) {
        if (channel->read_left >= 0 && want > channel->read_left) want = (int)channel->read_left;
        int got = file_read_full_at(channel->handle, into, want, channel->read_from);
        if (got < 0) {
            if (side_progress != nullptr) abandon_side_merge();
            stop_run(read_failure(channel->name));  // merge/ converts this
        }
        channel->buffer_offset = channel->read_from - (into - channel->buffer);
        channel->read_from += got;
        if (channel->read_left >= 0) channel->read_left -= got;
        channel->received = channel->read_from;
        return got;
    }
    int got;
    if (channel->helper < 0 || helpers == nullptr || !helpers->reads) {
        got = value_or_stop_run(read_or_fail(channel->handle, into, want, channel->name));  // merge/ converts this
    } else {
        got = helpers->reads->take(channel->helper, into, want);
        if (got < 0) report_helper_read_failure(channel);
    }
    channel->received += got;
    return got;
}

// A fill of line records from the next read-ahead block: the same bytes a fill of the
// channel's own buffer would hold from the record start on, only more of them.
void frame_in_next_block(MergeChannel* channel, uint32_t carry) {
    PassHelpers& h = *helpers;
    const int file = channel->helper;
    ReadAhead::Lent lent;
    if (!h.reads->lend(file, &lent)) report_helper_read_failure(channel);
    const unsigned char* cut = channel->buffer + channel->next;
    int previous = h.lent_blocks[file];
    if (carry <= (uint32_t)ReadAhead::headroom) {
        unsigned char* start = lent.data - carry;
        std::memcpy(start, cut, carry);
        channel->buffer = start;
    } else {
        // The own buffer holds the room and a block (see open_merge_inputs), and the cut
        // record is shorter than the room, or it would have been refused. The block stays
        // lent while its list of line ends is in use.
        unsigned char* own = h.own_buffers[file];
        std::memmove(own, cut, carry);
        std::memcpy(own + carry, lent.data, (size_t)lent.size);
        channel->buffer = own;
    }
    h.lent_blocks[file] = lent.block;
    h.framing[file] = &h.frames[file][lent.block];
    h.frame_base[file] = channel->buffer + carry;
    h.frame_next[file] = 0;
    if (previous >= 0 && previous != lent.block) h.reads->give_back(file, previous);
    channel->next = 0;
    channel->end = carry + (uint32_t)lent.size;
    channel->received += lent.size;
    if (lent.last) channel->at_end = 1;
}

// Whether the ^Z that starts the channel's next record ends its data. A work file's ^Z is
// its end mark: in an LF job, where a line may start with ^Z, only as the file's last byte
// (the writers end every line). A merge job's own files follow disk/end_mark.h.
bool ends_at_mark(MergeChannel* channel, bool lf) {
    const uint32_t held = channel->end - channel->next;
    if (channel->user_input == 0) return !lf || (channel->at_end && held == 1);
    if (lf) return false;
    // The buffer holds the last `end` bytes the channel got.
    const int64_t offset = channel->received - (int64_t)(channel->end - channel->next);
    int64_t bytes = 0;
    AfterEndMark after = look_after_end_mark(channel->handle, offset, &bytes);
    if (after == AfterEndMark::padding) return true;
    // A group merged beside others leaves the note and any failure to the pass itself.
    if (side_progress != nullptr) abandon_side_merge();
    int64_t line = after == AfterEndMark::data ? line_ends_before(channel->handle, offset) : -1;
    if (line < 0) {
        settle_output();
        stop_run(read_failure(channel->name));  // merge/ converts this
    }
    note_data_after_end_mark(channel->user_input, channel->name, line + 1, bytes);
    return true;
}

// The line end of the record at `record` within window bytes, from the helper's list of
// the block the channel frames in; the same one find_line_end finds there. Notes the
// record's image when the helper made it.
unsigned char* framed_line_end(MergeChannel* channel, unsigned char* record, uint32_t window, bool lf) {
    channel->image_state = 0;
    PassHelpers::Frames* frames = helpers != nullptr ? helpers->framing[channel->helper] : nullptr;
    if (frames == nullptr) return find_line_end(record, window, lf);
    const int file = channel->helper;
    const unsigned char* base = helpers->frame_base[file];
    size_t& next = helpers->frame_next[file];
    unsigned char* line_end = nullptr;
    size_t entry = next;
    if (record < base && !lf && base[-1] == '\r' && base[0] == '\n') {
        // A CR LF split by the block's start: the carried bytes end with the CR.
        line_end = const_cast<unsigned char*>(base) - 1;
        entry = 0;
    } else if (next < frames->ends.size()) {
        line_end = const_cast<unsigned char*>(base) + frames->ends[next];
        ++next;
        if (entry >= 1 && record >= base) channel->image_state = frames->imaged[entry] ? 1 : 2;
        if (channel->image_state == 1) channel->image = frames->images[entry];
    }
    if (line_end == nullptr) return nullptr;
    if ((uint32_t)(line_end - record) + (lf ? 1u : 2u) > window) {
        channel->image_state = 0;
        return nullptr;  // not within the window: too long, as a plain fill would find
    }
    return line_end;
}

}  // namespace

SideMergeScope::SideMergeScope(std::string* progress) { side_progress = progress; }
SideMergeScope::~SideMergeScope() { side_progress = nullptr; }

void show_progress(int handle, const char* text) {
    if (side_progress != nullptr) {
        side_progress->append(text);
        return;
    }
    MergeChannel* output = &merge_channels[merge_output_channel];
    if (handle == -1 || !written_behind(output)) {
        print_progress("%s", text);
        return;
    }
    helpers->handle = handle;
    hand_over(output, output->next - helpers->waiting);
    helpers->writes.print(text);
}

void settle_output() {
    if (side_progress != nullptr) abandon_side_merge();  // a message is coming
    if (helpers == nullptr) return;
    MergeChannel* output = &merge_channels[merge_output_channel];
    if (written_behind(output)) hand_over(output, output->next - helpers->waiting);
    stop_run_if_stopped(helpers->writes.finish());  // merge/ converts this
}

void set_merge_allocator(MergeAllocator allocate) { allocator = allocate; }

void* merge_allocate(size_t size) { return allocator ? allocator(size) : std::malloc(size); }

void reset_merge_channels() {
    take_back_own_buffers(merge_channels, merge_input_limit);
    if (written_behind(&merge_channels[merge_output_channel])) merge_channels[merge_output_channel].buffer = nullptr;
    drop_helpers();
    for (MergeChannel& channel : merge_channels) {
        release(channel.buffer);
        channel = MergeChannel{};
    }
    std::memset(channel_done, 0, sizeof channel_done);
}

namespace {

// What the merge can obtain for itself: blocks of 160,000 bytes, at most one per input file.
int32_t probe_merge_memory(int files) {
    int32_t size = probe_block;
    void* block = nullptr;
    while (size > probe_floor && (block = merge_allocate((size_t)size)) == nullptr) size /= 2;
    if (block == nullptr) return 0;
    release(block);
    if (size != probe_block) return size;
    void* blocks[merge_input_limit];
    int count = 0;
    while (count < files && count < merge_input_limit &&
           (blocks[count] = merge_allocate((size_t)probe_block)) != nullptr)
        ++count;
    for (int k = 0; k < count; ++k) release(blocks[k]);
    return probe_block * count;
}

}  // namespace

void refuse_line_beyond_merge_buffers(int64_t room) {
    std::fprintf(stderr, "Record too long for the merge buffers: a line of more than %ld bytes.\n", (long)room);
    end_run(1);
}

int32_t merge_memory(int files) {
    // A sort of a small input had small buffers; the merge of its strings still takes what
    // its own probe finds, so a tiny input never fails for want of merge buffers.
    int32_t probed = probe_merge_memory(files);
    if (total_buffer_bytes < probed) total_buffer_bytes = probed;
    // The channels are sized in 32 bits, however large the sort's buffers were.
    return total_buffer_bytes > INT32_MAX ? INT32_MAX : (int32_t)total_buffer_bytes;
}

void open_merge_inputs(WorkerPool& pool, MergeChannel* channels, int files, int input_level, char (*file_names)[256],
                       uint8_t* done, unsigned char** current_records, int record_length, unsigned dbase_kind,
                       const int64_t* positions) {
    int32_t memory = merge_memory(files);
    int32_t size = memory / (files + 1);
    long needed = longest_record(record_length);
    drop_helpers();
    if (pool.threads() > 1) helpers = new PassHelpers(pool);
    for (int k = 0; k < files; ++k) {
        MergeChannel& channel = channels[k];
        // A sort's inputs are its work files, never read through a link; a merge job's are the user's.
        const char* input = file_names[input_level + k];
        int handle = value_or_stop_run(is_merge_job() ? open_or_fail(input) : open_own_or_fail(input));  // merge/ converts this
        if (positions != nullptr) {
            bool placed = positions[k] < 0 ? file_seek_end(handle) >= 0 : file_seek(handle, positions[k]);
            if (!placed) stop_run(read_failure(file_names[input_level + k]));  // merge/ converts this
        }
        if (size <= 0) refuse_input_buffers();
        if (size < needed) refuse_record_size(size, needed);
        auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)size + record_guard_bytes));
        if (buffer == nullptr) refuse_input_buffers();
        int32_t capacity = size;
        // Line records framed in read-ahead blocks need room for a cut record and a block.
        int64_t wanted = size < threaded_input_size ? threaded_input_size : size;
        if (record_length <= 0) wanted = (int64_t)size + read_ahead_block;
        if (helpers != nullptr && wanted > size && wanted < INT32_MAX - record_guard_bytes) {
            auto* larger = static_cast<unsigned char*>(merge_allocate((size_t)wanted + record_guard_bytes));
            if (larger != nullptr) {
                release(buffer);
                buffer = larger;
                capacity = (int32_t)wanted;
            }
        }
        std::memset(buffer + capacity, 0, record_guard_bytes);
        channel = MergeChannel{buffer, 0, 0, capacity, 0, handle, file_names[input_level + k]};
        channel.record_room = size;
        channel.user_input = is_merge_job() ? (int8_t)(k + 1) : 0;
        if (positions != nullptr) channel.received = file_position(handle);
        // The first fill reads as a pass without helpers does; a file with more to come is
        // read ahead from there on.
        current_records[k] = read_record(&channel, record_length, dbase_kind);
        done[k] = current_records[k] == nullptr ? 1 : 0;
    }
    // Only once every first fill is made: from here on the helper alone reads the inputs.
    for (int k = 0; k < files && helpers != nullptr; ++k) {
        if (channels[k].at_end) continue;
        if (!helpers->reads) {
            // One reader a file, as the threads allow beside this one and the writer.
            int readers = pool.threads() - 2;
            if (readers > files) readers = files;
            helpers->reads.reset(new ReadAhead(pool, read_ahead_block, read_ahead_depth, record_guard_bytes, readers));
            if (record_length <= 0) {
                // The plan merge_strings makes: every record of every string has an image of one form.
                helpers->plan = plan_key_prefixes(bound_comparator());
                helpers->plan.numerals = NumeralImage::bytes;
                PassHelpers* h = helpers;
                const bool lf = lf_lines();
                helpers->reads->set_prepare([h, lf](int file, int block, unsigned char* data, int bytes) {
                    frame_block(h->frames[file][block], data, bytes, h->plan, lf);
                });
            }
        }
        int file = helpers->reads->add(channels[k].handle);
        channels[k].helper = file;
        helpers->own_buffers[file] = channels[k].buffer;
        helpers->lent_blocks[file] = -1;
    }
    for (int k = files; k < merge_input_limit; ++k) {
        done[k] = 1;
        channels[k].handle = 0;
        current_records[k] = nullptr;
    }

    MergeChannel& output = channels[merge_output_channel];
    int32_t output_size = size;
    unsigned char* buffer = nullptr;
    while (output_size > smallest_output_buffer && buffer == nullptr) {
        buffer = static_cast<unsigned char*>(merge_allocate((size_t)output_size));
        if (buffer == nullptr) output_size /= 4;
    }
    if (buffer == nullptr) {
        std::fputs("Insufficient Memory for Output Buffers!\n", stdout);
        end_run(1);
    }
    if (output_size < needed) refuse_record_size(output_size, needed);
    output = MergeChannel{buffer, 0, (uint32_t)(output_size / 2 - 4), output_size, 0, 0};
    if (helpers != nullptr && output_size <= largest_output_written_behind) {
        // A ring of buffers in place of the one: the helper writes one while the next fills.
        // Each holds what gathers between two of the plain buffer's write points, and more.
        int32_t ring_size = 2 * output_size > threaded_output_size ? 2 * output_size : threaded_output_size;
        bool all = true;
        for (unsigned char*& ring : helpers->output_buffers) {
            ring = static_cast<unsigned char*>(merge_allocate((size_t)ring_size));
            all = all && ring != nullptr;
        }
        if (!all) {
            for (unsigned char*& ring : helpers->output_buffers) {
                release(ring);
                ring = nullptr;
            }
        } else {
            release(buffer);
            output = MergeChannel{helpers->output_buffers[0], 0, (uint32_t)(ring_size / 2), ring_size, 0, 0};
            output.helper = 0;
            helpers->threshold = (uint32_t)(output_size / 2 - 4);
            helpers->capacity = output_size;
        }
    }
}

void fill_channel(int record_length, MergeChannel* channel) {
    unsigned char* buffer = channel->buffer;
    if (record_length > 0) {
        // Whole records only, so no record straddles two fills.
        int want = channel->capacity / record_length * record_length;
        int got = channel_read(channel, buffer, want);
        channel->next = 0;
        channel->end = (uint32_t)(got / record_length * record_length);
        if (got < want) {
            channel->at_end = 1;
            long fragment = got - (long)channel->end;
            // A lone end-of-data byte closes a work file of the sort phase; anything else is a cut record.
            if (fragment > 0 && buffer[channel->end] != end_of_data_mark) {
                settle_output();
                std::fprintf(stderr, "Warning: %ld bytes after the last whole record were not sorted.\n", fragment);
                note_bytes_left_out();
            }
        }
        return;
    }
    uint32_t carry = channel->end - channel->next;
    if (channel->helper >= 0 && helpers != nullptr && helpers->reads) {
        frame_in_next_block(channel, carry);
        return;
    }
    if (carry > 0 && channel->next > 0) std::memmove(buffer, buffer + channel->next, carry);
    int got = channel_read(channel, buffer + carry, channel->capacity - (int)carry);
    channel->next = 0;
    channel->end = carry + (uint32_t)got;
    if ((int32_t)channel->end < channel->capacity) channel->at_end = 1;
}

unsigned char* read_record(MergeChannel* channel, int record_length, unsigned dbase_kind) {
    if (record_length > 0) {
        if (channel->next >= channel->end) {
            if (channel->at_end) return nullptr;
            fill_channel(record_length, channel);
            if (channel->next >= channel->end) return nullptr;
        }
        unsigned char* record = channel->buffer + channel->next;
        if (*record == end_of_data_mark && is_dbase_kind(dbase_kind)) {
            channel->at_end = 1;
            channel->next = channel->end;
            return nullptr;
        }
        channel->next += (uint32_t)record_length;
        return record;
    }
    const bool lf = lf_lines();
    // A line that does not end within this many bytes is too long for the merge buffers.
    const uint32_t room = (uint32_t)(channel->record_room > 0 ? channel->record_room : channel->capacity);
    for (;;) {
        uint32_t held = channel->end - channel->next;
        if (channel->next < channel->end) {
            unsigned char* record = channel->buffer + channel->next;
            if (*record == end_of_data_mark && ends_at_mark(channel, lf)) {
                channel->at_end = 1;
                channel->next = channel->end;
                return nullptr;
            }
            const uint32_t window = held < room ? held : room;
            unsigned char* line_end = channel->helper >= 0 ? framed_line_end(channel, record, window, lf)
                                                          : find_line_end(record, window, lf);
            if (line_end != nullptr) {
                line_end[0] = 0;
                if (!lf) line_end[1] = 0;
                channel->record_bytes = (uint32_t)(line_end - record);
                channel->next = (uint32_t)(line_end + (lf ? 1 : 2) - channel->buffer);
                return record;
            }
        }
        if (held >= room) {
            settle_output();
            refuse_line_beyond_merge_buffers(room);
        }
        if (channel->at_end) {
            if (lf && channel->next < channel->end) {
                // A last line without its LF is a record too; the buffer has room for its NUL.
                unsigned char* record = channel->buffer + channel->next;
                channel->buffer[channel->end] = 0;
                channel->record_bytes = channel->end - channel->next;
                channel->next = channel->end;
                return record;
            }
            if (channel->next < channel->end) {
                settle_output();
                std::fprintf(stderr, "Warning: %ld bytes after the last line end were not sorted.\n", (long)held);
                note_bytes_left_out();
            }
            channel->next = channel->end;
            return nullptr;
        }
        fill_channel(record_length, channel);
    }
}

void put_record(int handle, const unsigned char* record, int record_length, MergeChannel* output,
                int64_t line_bytes) {
    const char* text = reinterpret_cast<const char*>(record);
    if (record_length <= 0 && line_bytes < 0) line_bytes = (int64_t)std::strlen(text);
    if (handle == -1) {
        if (record_length > 0) user_output(text, record_length);
        else user_output_line(record, (int32_t)line_bytes);
        return;
    }
    uint32_t data = record_length > 0 ? (uint32_t)record_length : (uint32_t)line_bytes;
    const bool lf = lf_lines();
    uint32_t length = record_length > 0 ? data : data + (lf ? 1 : 2);
    bool straight = false;
    if (written_behind(output)) {
        straight = make_room_behind(handle, length, output);
    } else {
        if (output->next + length > output->end && output->next != 0) {
            write_output(output, handle, output->buffer, (int)output->next);
            output->next = 0;
        }
        straight = (int64_t)length > output->capacity;
    }
    if (straight) {
        // Longer than the whole buffer (a user's line the sort never measured): straight out.
        write_output(output, handle, record, (int)data);
        if (record_length <= 0) write_output(output, handle, line_end_text(), line_end_length());
        return;
    }
    unsigned char* at = output->buffer + output->next;
    std::memcpy(at, record, data);
    if (record_length <= 0) {
        // The bytes one by one: a copy of a counted line end would cost a call per record.
        if (!lf) at[data++] = '\r';
        at[data] = '\n';
    }
    output->next += length;
}


void flush_channel(int handle, MergeChannel* output) {
    if (handle == -1) return;
    if (written_behind(output)) {
        helpers->handle = handle;
        hand_over(output, output->next);
        stop_run_if_stopped(helpers->writes.finish());  // merge/ converts this
        helpers->handed = 0;
        helpers->waiting = 0;
    } else if (output->next > 0) {
        write_output(output, handle, output->buffer, (int)output->next);
    }
    output->next = 0;
}

void release_merge_channels(MergeChannel* channels, int files) {
    take_back_own_buffers(channels, files);
    if (written_behind(&channels[merge_output_channel])) channels[merge_output_channel].buffer = nullptr;
    drop_helpers();
    for (int k = 0; k < files; ++k) {
        if (handle_is_open(channels[k].handle)) file_close(channels[k].handle);
        release(channels[k].buffer);
        channels[k] = MergeChannel{};
    }
    release(channels[merge_output_channel].buffer);
    channels[merge_output_channel] = MergeChannel{};
}

}  // namespace morva
