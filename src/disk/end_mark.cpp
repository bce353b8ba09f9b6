/*
 * Examines a file around a ^Z by reading at offsets, and keeps the record of lost input data in
 * the job. The note functions fill job.losses while input is read, input_data_left_out can be
 * asked at any time, and report_data_after_end_marks turns the losses into the final stop.
 */
#include "disk/end_mark.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"

namespace morva {

namespace {

constexpr int examine_block = 64 * 1024;

bool is_padding(unsigned char c) { return c == 0x1A || c == '\r' || c == '\n' || c == 0; }

}  // namespace

// The scan starts on the ^Z itself, which counts as padding. *bytes is left unset when the result
// is unreadable.
AfterEndMark look_after_end_mark(int handle, int64_t offset, int64_t* bytes) {
    std::vector<unsigned char> block(examine_block);
    int64_t at = offset;
    for (;;) {
        int got = file_read_full_at(handle, block.data(), examine_block, at);
        if (got < 0) return AfterEndMark::unreadable;
        for (int k = 0; k < got; ++k) {
            if (is_padding(block[(size_t)k])) continue;
            const int64_t size = file_handle_size(handle);
            // A size below what has already been read contradicts the read, so no byte count can
            // be formed from it.
            if (size < at + got) return AfterEndMark::unreadable;
            *bytes = size - offset;
            return AfterEndMark::data;
        }
        at += got;
        // A short block is the file's end. A file that ends exactly on a block boundary takes one
        // more read, which gets 0 bytes.
        if (got < examine_block) break;
    }
    *bytes = at - offset;
    return AfterEndMark::padding;
}

int64_t line_ends_before(int handle, int64_t offset) {
    std::vector<unsigned char> block(examine_block);
    int64_t ends = 0;
    unsigned char before = 0;  // the byte in front of the block
    for (int64_t at = 0; at < offset;) {
        int want = offset - at < examine_block ? (int)(offset - at) : examine_block;
        int got = file_read_full_at(handle, block.data(), want, at);
        // Zero bytes before offset is reached is a failure too; otherwise the loop would never
        // advance.
        if (got <= 0) return -1;
        for (int k = 0; k < got; ++k) {
            // A pair may be split between blocks: with CR at 65535 and LF at 65536, k is 0 and the
            // CR is found in before.
            if (block[(size_t)k] == '\n' && (k > 0 ? block[(size_t)k - 1] : before) == '\r') ++ends;
        }
        before = block[(size_t)got - 1];
        at += got;
    }
    return ends;
}

void note_data_after_end_mark(Job& job, int input, const char* name, int64_t line, int64_t bytes) {
    // A number out of range shares the last slot, so the array is never indexed outside its
    // bounds.
    if (input < 0 || input >= InputLosses::slots) input = InputLosses::slots - 1;
    InputLoss& loss = job.losses.after_end_mark[input];
    if (loss.noted) return;  // the first ^Z of an input ends its data
    loss.noted = true;
    loss.name = name;
    loss.line = line;
    loss.bytes = bytes;
    job.losses.any_after_end_mark = true;
}

void note_bytes_left_out(Job& job) { job.losses.bytes_left_out = true; }

bool input_data_left_out(const Job& job) { return job.losses.any_after_end_mark || job.losses.bytes_left_out; }

Status report_data_after_end_marks(const Job& job) {
    if (!input_data_left_out(job)) return Status::ok();
    std::string text;
    for (const InputLoss& loss : job.losses.after_end_mark)
        if (loss.noted)
            text += loss.name + ": data after ^Z in line " + std::to_string(loss.line) + " was not sorted (" +
                    std::to_string(loss.bytes) + " bytes).\n";
    // The text is empty when bytes_left_out alone is set; the run still ends with code 4.
    return Status::stop(4, text);
}

}  // namespace morva
