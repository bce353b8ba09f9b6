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
#include "keys/dbase.h"
#include "keys/key_prefix.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/worker_pool.h"

namespace morva {

namespace {

constexpr int probe_block = standard_buffer_size;
constexpr int probe_floor = 47104;
constexpr int smallest_output_buffer = 4096;

MergeAllocator allocator = nullptr;

// Stops a side merge's channel; false, for the caller to return.
bool abandon(MergeChannel* channel) {
    channel->stop = side_merge_abandoned();
    return false;
}

// The drive a failed write of the output channel names: a pass's work drive, or the output's.
const char* output_device(const MergeChannel* output) {
    return output->name != nullptr ? output->name : output_drive_text;
}

// A write of the output channel; a side group's failure abandons the group.
bool write_output(MergeChannel* output, int handle, const void* data, int count) {
    if (output->side_progress == nullptr) {
        Status written = write_or_fail(handle, data, count, output_device(output));
        if (written.stopped()) {
            output->stop = written;
            return false;
        }
    } else if (file_write(handle, data, count) != count) {
        return abandon(output);
    }
    return true;
}

Status output_buffers_refused() {
    return Status::stop(1, "Insufficient Memory for Output Buffers!\n", MessageStream::console);
}

Status input_buffers_refused() {
    return Status::stop(1, "Insufficient Memory for Input Merge Buffers!\n", MessageStream::console);
}

Status record_size_refused(long buffer, long record) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Insufficient Memory: merge buffers of %ld bytes cannot hold a record of %ld bytes.\n", buffer,
                  record);
    return Status::stop(1, text);
}

// The longest record the channels must hold: fixed-length records have their length,
// line records the longest text met by the sort plus its CR LF (0 when unknown).
long longest_record(const Job& job, int record_length) {
    return record_length > 0 ? record_length : job.params.max_record_length;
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

}  // namespace

// The helpers of a pass, owned by its MergeChannels and dropped only between passes.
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
    MergeChannel* output = nullptr;  // the pass's output channel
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

namespace {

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

// Points every input channel framing in a read-ahead block at its own buffer again.
void take_back_own_buffers(MergeChannels& pass, int files) {
    if (pass.helpers == nullptr) return;
    for (int k = 0; k < files; ++k)
        if (pass.channel[k].kind == ChannelKind::read_ahead) pass.channel[k].buffer = pass.helpers->own_buffers[pass.channel[k].helper];
}

void drop_helpers(MergeChannels& pass) {
    if (pass.helpers == nullptr) return;
    pass.helpers->reads.reset();  // before any input is closed: the helper may be reading it
    (void)pass.helpers->writes.finish();  // a failure was met and reported by the flush before
    for (unsigned char* buffer : pass.helpers->output_buffers) release(buffer);
    delete pass.helpers;
    pass.helpers = nullptr;
}

bool written_behind(const MergeChannel* output) { return output->kind == ChannelKind::write_behind; }

// Hands bytes handed..upto of the current buffer to the helper; false (the output's stop
// says why) once a write the helper made failed.
bool hand_over(MergeChannel* output, uint32_t upto) {
    PassHelpers& h = *output->helpers;
    if (upto <= h.handed) return true;
    Result<long> ticket = h.writes.write(h.handle, output->buffer + h.handed, (int)(upto - h.handed), output_device(output));
    if (!ticket.is_ok()) {
        output->stop = ticket.status();
        return false;
    }
    h.tickets[h.current] = ticket.value();
    h.handed = upto;
    return true;
}

// Waits for every write handed to the helper; false (the channel's stop says why) when one failed.
bool finish_writes(MergeChannel* channel, PassHelpers& h) {
    Status finished = h.writes.finish();
    if (finished.is_ok()) return true;
    channel->stop = finished;
    return false;
}

// Goes on in the next buffer of the ring, once the helper has written what it held.
void next_buffer(MergeChannel* output) {
    PassHelpers& h = *output->helpers;
    h.current = (h.current + 1) % output_ring;
    h.writes.wait_for(h.tickets[h.current]);
    output->buffer = h.output_buffers[h.current];
    output->next = 0;
    h.handed = 0;
}

// Makes room for a record of `length` bytes in an output written behind, and says in
// *straight whether it goes straight out instead (longer than the buffer of a pass without
// helpers). False (the output's stop says why) when a write failed.
bool make_room_behind(int handle, uint32_t length, MergeChannel* output, bool* straight) {
    PassHelpers& h = *output->helpers;
    h.handle = handle;
    *straight = false;
    if (h.waiting + length > h.threshold && h.waiting != 0) {
        // Here a pass without helpers writes out what waits.
        h.waiting = 0;
        if (output->next >= output->end) {
            if (!hand_over(output, output->next)) return false;
            next_buffer(output);
        }
    }
    if ((int64_t)length > h.capacity) {
        if (!hand_over(output, output->next) || !finish_writes(output, h)) return false;
        next_buffer(output);
        *straight = true;
        return true;
    }
    h.waiting += length;
    return true;
}

// A read the helper made for the channel failed: what the pass wrote before it goes into
// the file first, as a pass without helpers has it there, then the channel stops with the
// failure (or with a failed write of what went before it). Gives -1, a failed read.
int helper_read_failed(MergeChannel* channel) {
    int error = errno;
    if (settle_output(channel)) {  // never a side merge's: those read at positions
        errno = error;
        channel->stop = read_failure(channel->name);
    }
    return -1;
}

int channel_read(MergeChannel* channel, unsigned char* into, int want) {
    if (channel->kind == ChannelKind::positional) {
        if (channel->read_left >= 0 && want > channel->read_left) want = (int)channel->read_left;
        int got = file_read_full_at(channel->handle, into, want, channel->read_from);
        if (got < 0) {
            if (channel->side_progress != nullptr) return abandon(channel) ? 0 : -1;
            channel->stop = read_failure(channel->name);
            return -1;
        }
        channel->buffer_offset = channel->read_from - (into - channel->buffer);
        channel->read_from += got;
        if (channel->read_left >= 0) channel->read_left -= got;
        channel->received = channel->read_from;
        return got;
    }
    int got;
    if (channel->kind != ChannelKind::read_ahead) {
        Result<int> read = read_or_fail(channel->handle, into, want, channel->name);
        if (!read.is_ok()) {
            channel->stop = read.status();
            return -1;
        }
        got = read.value();
    } else {
        got = channel->helpers->reads->take(channel->helper, into, want);
        if (got < 0) return helper_read_failed(channel);
    }
    channel->received += got;
    return got;
}

// A fill of line records from the next read-ahead block: the same bytes a fill of the
// channel's own buffer would hold from the record start on, only more of them. False (the
// channel's stop says why) when the helper's read failed.
bool frame_in_next_block(MergeChannel* channel, uint32_t carry) {
    PassHelpers& h = *channel->helpers;
    const int file = channel->helper;
    ReadAhead::Lent lent;
    if (!h.reads->lend(file, &lent)) {
        helper_read_failed(channel);
        return false;
    }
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
    return true;
}

// Whether the ^Z that starts the channel's next record ends its data. A work file's ^Z is
// its end mark: in an LF job, where a line may start with ^Z, only as the file's last byte
// (the writers end every line). A merge job's own files follow disk/end_mark.h. A side
// merge's channel is stopped instead of noting anything (the data ends there too).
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
    if (channel->side_progress != nullptr) return !abandon(channel);
    int64_t line = after == AfterEndMark::data ? line_ends_before(channel->handle, offset) : -1;
    if (line < 0) {
        const int error = errno;
        if (settle_output(channel)) {
            errno = error;
            channel->stop = read_failure(channel->name);
        }
        return true;  // the data ends here; the channel's stop says why
    }
    note_data_after_end_mark(*channel->job, channel->user_input, channel->name, line + 1, bytes);
    return true;
}

// The line end of the record at `record` within window bytes, from the helper's list of
// the block the channel frames in; the same one find_line_end finds there. Notes the
// record's image when the helper made it.
unsigned char* framed_line_end(MergeChannel* channel, unsigned char* record, uint32_t window, bool lf) {
    channel->image_state = 0;
    PassHelpers* const helpers = channel->helpers;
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

Status side_merge_abandoned() { return Status::stop(1, std::string()); }

void show_progress(MergeChannel* output, int handle, const char* text) {
    if (output->side_progress != nullptr) {
        output->side_progress->append(text);
        return;
    }
    if (handle == -1 || !written_behind(output)) {
        print_progress("%s", text);
        return;
    }
    PassHelpers* const helpers = output->helpers;
    helpers->handle = handle;
    // After a failed write the line is left out; the next record's write meets the failure.
    if (hand_over(output, output->next - helpers->waiting)) helpers->writes.print(text);
}

bool settle_output(MergeChannel* channel) {
    if (channel->side_progress != nullptr) return abandon(channel);  // a message is coming
    PassHelpers* const helpers = channel->helpers;
    if (helpers == nullptr) return true;
    MergeChannel* output = helpers->output;
    if (written_behind(output) && !hand_over(output, output->next - helpers->waiting)) {
        channel->stop = output->stop;
        return false;
    }
    return finish_writes(channel, *helpers);
}

void set_merge_allocator(MergeAllocator allocate) { allocator = allocate; }

void* merge_allocate(size_t size) { return allocator ? allocator(size) : std::malloc(size); }

MergeChannels::~MergeChannels() { release_merge_channels(*this, merge_input_limit); }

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

Status line_beyond_merge_buffers(int64_t room) {
    char text[96];
    std::snprintf(text, sizeof text, "Record too long for the merge buffers: a line of more than %ld bytes.\n",
                  (long)room);
    return Status::stop(1, text);
}

int32_t merge_memory(Job& job, int files) {
    // A sort of a small input had small buffers; the merge of its strings still takes what
    // its own probe finds, so a tiny input never fails for want of merge buffers.
    int32_t probed = probe_merge_memory(files);
    if (job.figures.total_buffer_bytes < probed) job.figures.total_buffer_bytes = probed;
    // The channels are sized in 32 bits, however large the sort's buffers were.
    return job.figures.total_buffer_bytes > INT32_MAX ? INT32_MAX : (int32_t)job.figures.total_buffer_bytes;
}

namespace {

// An input channel's buffer of `size` bytes, or a larger one for a pass with helpers
// (line records framed in read-ahead blocks need room for a cut record and a block);
// its capacity goes to *capacity, nullptr when not even size can be had.
unsigned char* obtain_input_buffer(int32_t size, int record_length, bool helped, int32_t* capacity) {
    auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)size + record_guard_bytes));
    if (buffer == nullptr) return nullptr;
    *capacity = size;
    int64_t wanted = size < threaded_input_size ? threaded_input_size : size;
    if (record_length <= 0) wanted = (int64_t)size + read_ahead_block;
    if (helped && wanted > size && wanted < INT32_MAX - record_guard_bytes) {
        auto* larger = static_cast<unsigned char*>(merge_allocate((size_t)wanted + record_guard_bytes));
        if (larger != nullptr) {
            release(buffer);
            buffer = larger;
            *capacity = (int32_t)wanted;
        }
    }
    std::memset(buffer + *capacity, 0, record_guard_bytes);
    return buffer;
}

// What one input channel of a pass reads and how.
struct InputPlan {
    Job* job;
    int input_level;
    const FileSlot* file_names;
    int record_length;
    unsigned dbase_kind;
    const int64_t* positions;  // nullptr: every file from its start
    bool user_files;           // a merge job's inputs: the user's files
    int32_t size;              // the buffer size of a pass without helpers
    long needed;               // the longest record a buffer must hold
};

// Opens input k, obtains its buffer and fetches its first record as a pass without
// helpers does.
Status open_input_channel(MergeChannels& pass, int k, const InputPlan& plan, unsigned char** current_records) {
    MergeChannel& channel = pass.channel[k];
    // A sort's inputs are its work files, never read through a link; a merge job's are the user's.
    const char* input = plan.file_names[plan.input_level + k].name();
    Result<int> opened = plan.user_files ? open_or_fail(input) : open_own_or_fail(input);
    if (!opened.is_ok()) return opened.status();
    const int handle = opened.value();
    if (plan.positions != nullptr) {
        const int64_t from = plan.positions[k];
        bool placed = from < 0 ? file_seek_end(handle) >= 0 : file_seek(handle, from);
        if (!placed) {
            const Status failed = read_failure(input);
            file_close(handle);
            return failed;
        }
    }
    channel.handle = handle;  // closed with the channels
    if (plan.size <= 0) return input_buffers_refused();
    if (plan.size < plan.needed) return record_size_refused(plan.size, plan.needed);
    int32_t capacity = 0;
    unsigned char* buffer = obtain_input_buffer(plan.size, plan.record_length, pass.helpers != nullptr, &capacity);
    if (buffer == nullptr) return input_buffers_refused();
    channel = MergeChannel{buffer, 0, 0, capacity, 0, handle, input};
    channel.job = plan.job;
    channel.record_room = plan.size;
    channel.user_input = plan.user_files ? (int8_t)(k + 1) : 0;
    channel.helpers = pass.helpers;
    if (plan.positions != nullptr) channel.received = file_position(handle);
    current_records[k] = read_record(&channel, plan.record_length, plan.dbase_kind);
    if (current_records[k] == nullptr && channel.stop.stopped()) return channel.stop;
    pass.done[k] = current_records[k] == nullptr ? 1 : 0;
    return Status::ok();
}

// Once every first fill is made: from here on the helper alone reads the inputs that
// have more to come.
void start_read_ahead(const Comparator& comparator, MergeChannels& pass, int files, int record_length) {
    PassHelpers* const helpers = pass.helpers;
    for (int k = 0; k < files; ++k) {
        MergeChannel& channel = pass.channel[k];
        if (channel.at_end) continue;
        if (!helpers->reads) {
            // One reader a file, as the threads allow beside this one and the writer.
            int readers = helpers->pool.threads() - 2;
            if (readers > files) readers = files;
            helpers->reads.reset(new ReadAhead(helpers->pool, read_ahead_block, read_ahead_depth, record_guard_bytes, readers));
            if (record_length <= 0) {
                // The plan merge_strings makes: every record of every string has an image of one form.
                helpers->plan = plan_key_prefixes(comparator);
                helpers->plan.numerals = NumeralImage::bytes;
                PassHelpers* h = helpers;  // owned by the pass, which drops the reader first
                const bool lf = lf_lines(channel.job->params);
                helpers->reads->set_prepare([h, lf](int file, int block, unsigned char* data, int bytes) {
                    frame_block(h->frames[file][block], data, bytes, h->plan, lf);
                });
            }
        }
        int file = helpers->reads->add(channel.handle);
        channel.kind = ChannelKind::read_ahead;
        channel.helper = file;
        helpers->own_buffers[file] = channel.buffer;
        helpers->lent_blocks[file] = -1;
    }
}

// A ring of output buffers in place of the one: the helper writes one while the next
// fills. Each holds what gathers between two of the plain buffer's write points, and
// more. Without the memory for it the output stays as it is.
void write_output_behind(MergeChannels& pass, int32_t output_size) {
    PassHelpers* const helpers = pass.helpers;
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
        return;
    }
    MergeChannel& output = pass.output();
    release(output.buffer);
    Job* const job = output.job;
    output = MergeChannel{helpers->output_buffers[0], 0, (uint32_t)(ring_size / 2), ring_size, 0, 0};
    output.job = job;
    output.helpers = helpers;
    output.kind = ChannelKind::write_behind;
    helpers->threshold = (uint32_t)(output_size / 2 - 4);
    helpers->capacity = output_size;
}

// The output channel: a buffer of the inputs' size, or a quarter of it as often as the
// memory asks.
Status open_output_channel(Job& job, MergeChannels& pass, int32_t size, long needed) {
    int32_t output_size = size;
    unsigned char* buffer = nullptr;
    while (output_size > smallest_output_buffer && buffer == nullptr) {
        buffer = static_cast<unsigned char*>(merge_allocate((size_t)output_size));
        if (buffer == nullptr) output_size /= 4;
    }
    if (buffer == nullptr) return output_buffers_refused();
    MergeChannel& output = pass.output();
    output = MergeChannel{buffer, 0, (uint32_t)(output_size / 2 - 4), output_size, 0, 0};
    output.job = &job;
    output.helpers = pass.helpers;
    if (output_size < needed) return record_size_refused(output_size, needed);
    if (pass.helpers != nullptr && output_size <= largest_output_written_behind) write_output_behind(pass, output_size);
    return Status::ok();
}

}  // namespace

Status open_merge_inputs(Job& job, const Comparator& comparator, MergeChannels& pass, int files, int input_level,
                         const FileSlot* file_names, unsigned char** current_records, int record_length,
                         unsigned dbase_kind, const int64_t* positions) {
    const int32_t memory = merge_memory(job, files);
    const InputPlan plan{&job, input_level, file_names, record_length, dbase_kind, positions, is_merge_job(job),
                         memory / (files + 1), longest_record(job, record_length)};
    drop_helpers(pass);
    if (pass.pool != nullptr && pass.pool->threads() > 1) {
        pass.helpers = new PassHelpers(*pass.pool);
        pass.helpers->output = &pass.output();
    }
    for (int k = 0; k < files; ++k) MORVA_RETURN_IF_STOPPED(open_input_channel(pass, k, plan, current_records));
    if (pass.helpers != nullptr) {
        start_read_ahead(comparator, pass, files, record_length);
        // A helper that could not be started would leave its reads or writes waiting.
        MORVA_RETURN_IF_STOPPED(pass.pool->start_status());
    }
    for (int k = files; k < merge_input_limit; ++k) {
        pass.done[k] = 1;
        pass.channel[k].handle = 0;
        current_records[k] = nullptr;
    }
    return open_output_channel(job, pass, plan.size, plan.needed);
}

bool fill_channel(int record_length, MergeChannel* channel) {
    unsigned char* buffer = channel->buffer;
    if (record_length > 0) {
        // Whole records only, so no record straddles two fills.
        int want = channel->capacity / record_length * record_length;
        int got = channel_read(channel, buffer, want);
        if (got < 0) return false;
        channel->next = 0;
        channel->end = (uint32_t)(got / record_length * record_length);
        if (got < want) {
            channel->at_end = 1;
            long fragment = got - (long)channel->end;
            // A lone end-of-data byte closes a work file of the sort phase; anything else is a cut record.
            if (fragment > 0 && buffer[channel->end] != end_of_data_mark) {
                if (!settle_output(channel)) return false;
                std::fprintf(stderr, "Warning: %ld bytes after the last whole record were not sorted.\n", fragment);
                note_bytes_left_out(*channel->job);
            }
        }
        return true;
    }
    uint32_t carry = channel->end - channel->next;
    if (channel->kind == ChannelKind::read_ahead) {
        return frame_in_next_block(channel, carry);
    }
    if (carry > 0 && channel->next > 0) std::memmove(buffer, buffer + channel->next, carry);
    int got = channel_read(channel, buffer + carry, channel->capacity - (int)carry);
    if (got < 0) return false;
    channel->next = 0;
    channel->end = carry + (uint32_t)got;
    if ((int32_t)channel->end < channel->capacity) channel->at_end = 1;
    return true;
}

namespace {

unsigned char* read_fixed_record(MergeChannel* channel, int record_length, unsigned dbase_kind) {
    if (channel->next >= channel->end) {
        if (channel->at_end) return nullptr;
        if (!fill_channel(record_length, channel)) return nullptr;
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

// The line record at the channel's next offset when its line end lies within window
// bytes; nullptr when it does not.
inline unsigned char* take_line(MergeChannel* channel, uint32_t window, bool lf) {
    unsigned char* record = channel->buffer + channel->next;
    unsigned char* line_end = channel->kind == ChannelKind::read_ahead ? framed_line_end(channel, record, window, lf)
                                                  : find_line_end(record, window, lf);
    if (line_end == nullptr) return nullptr;
    line_end[0] = 0;
    if (!lf) line_end[1] = 0;
    channel->record_bytes = (uint32_t)(line_end - record);
    channel->next = (uint32_t)(line_end + (lf ? 1 : 2) - channel->buffer);
    return record;
}

// At the end of the channel's data: the held bytes of a last line without its LF are a
// record too (the buffer has room for its NUL); in a CR LF job they are left out, with a
// warning.
unsigned char* take_last_bytes(MergeChannel* channel, bool lf) {
    const uint32_t held = channel->end - channel->next;
    if (lf && held > 0) {
        unsigned char* record = channel->buffer + channel->next;
        channel->buffer[channel->end] = 0;
        channel->record_bytes = held;
        channel->next = channel->end;
        return record;
    }
    if (held > 0) {
        if (!settle_output(channel)) return nullptr;
        std::fprintf(stderr, "Warning: %ld bytes after the last line end were not sorted.\n", (long)held);
        note_bytes_left_out(*channel->job);
    }
    channel->next = channel->end;
    return nullptr;
}

unsigned char* read_line_record(MergeChannel* channel) {
    const bool lf = lf_lines(channel->job->params);
    // A line that does not end within this many bytes is too long for the merge buffers.
    const uint32_t room = (uint32_t)(channel->record_room > 0 ? channel->record_room : channel->capacity);
    for (;;) {
        const uint32_t held = channel->end - channel->next;
        if (held > 0) {
            if (channel->buffer[channel->next] == end_of_data_mark && ends_at_mark(channel, lf)) {
                channel->at_end = 1;
                channel->next = channel->end;
                return nullptr;  // stopped, for a side merge's channel
            }
            if (unsigned char* record = take_line(channel, held < room ? held : room, lf)) return record;
        }
        if (held >= room) {
            if (settle_output(channel)) channel->stop = line_beyond_merge_buffers(room);
            return nullptr;
        }
        if (channel->at_end) return take_last_bytes(channel, lf);
        if (!fill_channel(0, channel)) return nullptr;
    }
}

}  // namespace

unsigned char* read_record(MergeChannel* channel, int record_length, unsigned dbase_kind) {
    return record_length > 0 ? read_fixed_record(channel, record_length, dbase_kind) : read_line_record(channel);
}

bool put_record(int handle, const unsigned char* record, int record_length, MergeChannel* output,
                int64_t line_bytes) {
    const char* text = reinterpret_cast<const char*>(record);
    if (record_length <= 0 && line_bytes < 0) line_bytes = (int64_t)std::strlen(text);
    if (handle == -1) {
        if (record_length > 0) user_output(*output->job, text, record_length);
        else user_output_line(*output->job, record, (int32_t)line_bytes);
        return true;
    }
    uint32_t data = record_length > 0 ? (uint32_t)record_length : (uint32_t)line_bytes;
    const bool lf = lf_lines(output->job->params);
    uint32_t length = record_length > 0 ? data : data + (lf ? 1 : 2);
    bool straight = false;
    if (written_behind(output)) {
        if (!make_room_behind(handle, length, output, &straight)) return false;
    } else {
        if (output->next + length > output->end && output->next != 0) {
            if (!write_output(output, handle, output->buffer, (int)output->next)) return false;
            output->next = 0;
        }
        straight = (int64_t)length > output->capacity;
    }
    if (straight) {
        // Longer than the whole buffer (a user's line the sort never measured): straight out.
        if (!write_output(output, handle, record, (int)data)) return false;
        return record_length > 0 || write_output(output, handle, line_end_text(lf), line_end_length(lf));
    }
    unsigned char* at = output->buffer + output->next;
    std::memcpy(at, record, data);
    if (record_length <= 0) {
        // The bytes one by one: a copy of a counted line end would cost a call per record.
        if (!lf) at[data++] = '\r';
        at[data] = '\n';
    }
    output->next += length;
    return true;
}

bool flush_channel(int handle, MergeChannel* output) {
    if (handle == -1) return true;
    if (written_behind(output)) {
        PassHelpers* const helpers = output->helpers;
        helpers->handle = handle;
        if (!hand_over(output, output->next) || !finish_writes(output, *helpers)) return false;
        helpers->handed = 0;
        helpers->waiting = 0;
    } else if (output->next > 0) {
        if (!write_output(output, handle, output->buffer, (int)output->next)) return false;
    }
    output->next = 0;
    return true;
}

void release_merge_channels(MergeChannels& pass, int files) {
    MergeChannel* const channels = pass.channel;
    take_back_own_buffers(pass, files);
    if (written_behind(&pass.output())) pass.output().buffer = nullptr;
    drop_helpers(pass);
    for (int k = 0; k < files; ++k) {
        if (handle_is_open(channels[k].handle)) file_close(channels[k].handle);
        release(channels[k].buffer);
        channels[k] = MergeChannel{};
    }
    release(channels[merge_output_channel].buffer);
    channels[merge_output_channel] = MergeChannel{};
}

}  // namespace morva
