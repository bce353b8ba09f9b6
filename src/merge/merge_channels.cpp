#include "merge/merge_channels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "job/sort_figures.h"
#include "keys/dbase.h"
#include "platform/files.h"
#include "platform/process.h"

MergeChannel merge_channels[10];
uint8_t channel_done[merge_input_limit];

namespace {

constexpr int probe_block = standard_buffer_size;
constexpr int probe_floor = 47104;
constexpr int smallest_output_buffer = 4096;

MergeAllocator allocator = nullptr;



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

}  // namespace

void set_merge_allocator(MergeAllocator allocate) { allocator = allocate; }

void* merge_allocate(size_t size) { return allocator ? allocator(size) : std::malloc(size); }

void reset_merge_channels() {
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

int32_t merge_memory(int files) {
    // A sort of a small input had small buffers; the merge of its strings still takes what
    // its own probe finds, so a tiny input never fails for want of merge buffers.
    int32_t probed = probe_merge_memory(files);
    if (total_buffer_bytes < probed) total_buffer_bytes = probed;
    // The channels are sized in 32 bits, however large the sort's buffers were.
    return total_buffer_bytes > INT32_MAX ? INT32_MAX : (int32_t)total_buffer_bytes;
}

void open_merge_inputs(MergeChannel* channels, int files, int input_level, char (*file_names)[256],
                       uint8_t* done, unsigned char** current_records, int record_length, unsigned dbase_kind) {
    int32_t memory = merge_memory(files);
    int32_t size = memory / (files + 1);
    long needed = longest_record(record_length);
    for (int k = 0; k < files; ++k) {
        MergeChannel& channel = channels[k];
        int handle = open_or_fail(file_names[input_level + k]);
        if (size <= 0) refuse_input_buffers();
        if (size < needed) refuse_record_size(size, needed);
        auto* buffer = static_cast<unsigned char*>(merge_allocate((size_t)size + record_guard_bytes));
        if (buffer == nullptr) refuse_input_buffers();
        std::memset(buffer + size, 0, record_guard_bytes);
        channel = MergeChannel{buffer, 0, 0, size, 0, handle, file_names[input_level + k]};
        current_records[k] = read_record(&channel, record_length, dbase_kind);
        done[k] = current_records[k] == nullptr ? 1 : 0;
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
}

void fill_channel(int record_length, MergeChannel* channel) {
    unsigned char* buffer = channel->buffer;
    if (record_length > 0) {
        // Whole records only, so no record straddles two fills.
        int want = channel->capacity / record_length * record_length;
        int got = read_or_fail(channel->handle, buffer, want, channel->name);
        channel->next = 0;
        channel->end = (uint32_t)(got / record_length * record_length);
        if (got < want) {
            channel->at_end = 1;
            long fragment = got - (long)channel->end;
            // A lone end-of-data byte closes a work file of the sort phase; anything else is a cut record.
            if (fragment > 0 && buffer[channel->end] != end_of_data_mark)
                std::fprintf(stderr, "Warning: %ld bytes after the last whole record were not sorted.\n", fragment);
        }
        return;
    }
    uint32_t carry = channel->end - channel->next;
    if (carry > 0 && channel->next > 0) std::memmove(buffer, buffer + channel->next, carry);
    int got = read_or_fail(channel->handle, buffer + carry, channel->capacity - (int)carry, channel->name);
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
    for (;;) {
        if (channel->next < channel->end) {
            unsigned char* record = channel->buffer + channel->next;
            if (*record == end_of_data_mark) {
                channel->at_end = 1;
                channel->next = channel->end;
                return nullptr;
            }
            unsigned char* line_end = find_line_end(record, channel->end - channel->next, lf);
            if (line_end != nullptr) {
                line_end[0] = 0;
                if (!lf) line_end[1] = 0;
                channel->record_bytes = (uint32_t)(line_end - record);
                channel->next = (uint32_t)(line_end + (lf ? 1 : 2) - channel->buffer);
                return record;
            }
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
            if (channel->next < channel->end)
                std::fprintf(stderr, "Warning: %ld bytes after the last line end were not sorted.\n",
                             (long)(channel->end - channel->next));
            channel->next = channel->end;
            return nullptr;
        }
        if (channel->next == 0 && (int32_t)channel->end == channel->capacity) {
            std::fprintf(stderr, "Record too long for the merge buffers: a line of more than %ld bytes.\n",
                         (long)channel->capacity);
            end_run(1);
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
    if (output->next + length > output->end && output->next != 0) {
        write_or_fail(handle, output->buffer, (int)output->next, output_drive_text);
        output->next = 0;
    }
    if ((int64_t)length > output->capacity) {
        // Longer than the whole buffer (a user's line the sort never measured): straight out.
        write_or_fail(handle, record, (int)data, output_drive_text);
        if (record_length <= 0) write_or_fail(handle, line_end_text(), line_end_length(), output_drive_text);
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
    if (output->next > 0) write_or_fail(handle, output->buffer, (int)output->next, output_drive_text);
    output->next = 0;
}

void release_merge_channels(MergeChannel* channels, int files) {
    for (int k = 0; k < files; ++k) {
        if (handle_is_open(channels[k].handle)) file_close(channels[k].handle);
        release(channels[k].buffer);
        channels[k] = MergeChannel{};
    }
    release(channels[merge_output_channel].buffer);
    channels[merge_output_channel] = MergeChannel{};
}
