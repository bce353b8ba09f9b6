/*
 * Finds where an input's records begin and end, and hands them out one by one for a byte slice of
 * the file. layout_of_file sets the bounds of the data first; the scanner then moves its lower
 * bound up to a record start with first_record_start and returns the records that begin before its
 * upper bound. Two slices that meet at a byte therefore never both return a record. Inside the
 * scanner next asks fill for bytes, and done_ ends the scan for good.
 */
#include "dist/record_frames.h"

#include <cstring>

#include "disk/end_mark.h"
#include "job/job.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "keys/dbase.h"
#include "platform/files.h"

namespace morva {

namespace {

constexpr size_t scan_block = 4 << 20;

int64_t dbase_start(const Job& job) {
    return is_dbase3_kind(job.dbase_kind()) ? job.params.dbase_header_length : dbase2_header_size;
}

// Line ends count as padding too, so the backward scan also passes the CR LF before a ^Z; the
// caller therefore searches the passed bytes again, forwards.
bool is_padding(unsigned char c) { return c == end_of_data_mark || c == '\r' || c == '\n' || c == 0; }

// The end of a CR LF file's data: the ^Z at a line start that only padding follows (the
// filler of a text file's last block), else the file's end. Every slice of the file then
// ends its records there, whichever holds the ^Z. -1 when a read fails.
int64_t end_of_text_data(int handle, int64_t size) {
    constexpr int block = 65536;
    std::vector<unsigned char> bytes(block);
    int64_t start = size;  // the trailing padding begins here
    while (start > 0) {
        int64_t from = start > block ? start - block : 0;
        int got = file_read_full_at(handle, bytes.data(), (int)(start - from), from);
        if (got != (int)(start - from)) return -1;
        int k = got;
        while (k > 0 && is_padding(bytes[(size_t)k - 1])) --k;
        start = from + k;
        if (k > 0) break;
    }
    // The padding and the line end before it, searched for a ^Z at a line start.
    int64_t from = start >= 2 ? start - 2 : 0;
    // Padding of more than 64 MiB is not loaded for the search; the scanner still stops at a ^Z it
    // meets at a line start.
    if (size - from > (int64_t)1 << 26) return size;
    std::vector<unsigned char> tail((size_t)(size - from));
    if (file_read_full_at(handle, tail.data(), (int)tail.size(), from) != (int)tail.size()) return -1;
    // With AB, CR LF and two ^Z, the padding begins at 2 and the first ^Z at a line start is at 4,
    // which becomes the end. In AB, ^Z, CR LF the mark follows text and stays part of the line.
    for (size_t k = (size_t)(start - from); k < tail.size(); ++k) {
        if (tail[k] != end_of_data_mark) continue;
        if (from + (int64_t)k == 0 || (k >= 2 && tail[k - 2] == '\r' && tail[k - 1] == '\n')) return from + (int64_t)k;
    }
    return size;
}

}  // namespace

InputLayout layout_of_file(const Job& job, int handle, const char* name) {
    InputLayout layout;
    layout.name = name;
    const int64_t size = file_handle_size(handle);
    layout.lf = (job.params.options & option_lf_lines) != 0;
    layout.data_end = size < 0 ? 0 : size;
    layout.unreadable = size < 0;
    if (job.params.record_length > 0) {
        layout.shape = RecordShape::fixed;
        layout.record_length = job.params.record_length;
    } else if (!layout.lf) {
        const int64_t end = end_of_text_data(handle, layout.data_end);
        if (end < 0) layout.unreadable = true;
        else layout.data_end = end;
    }
    if (is_dbase_kind(job.dbase_kind())) {
        layout.dbase = true;
        layout.data_start = dbase_start(job);
        unsigned char header[dbase2_header_size] = {0};
        int got = file_read_full_at(handle, header, (int)sizeof header, 0);
        if (got < 0) layout.unreadable = true;
        int64_t count = got > 8 ? dbase_record_count(job.dbase_kind(), header) : 0;
        // The header's count is cut to the whole records the file holds. With data from 321,
        // records of 50 bytes and a file of 1000, 13 fit, so a count of 20 becomes 13 and the data
        // ends at 971.
        int64_t whole = (layout.data_end - layout.data_start) / layout.record_length;
        if (whole < 0) whole = 0;
        if (count > whole) count = whole;
        layout.data_end = layout.data_start + count * layout.record_length;
    }
    return layout;
}

// Fixed records are found by rounding up: with data from 100 and records of 80 bytes, 250 gives
// 260. For lines the search begins one line end before at, so that an offset already at a record
// start is kept: in AB, LF, CD, LF, offset 3 gives 3 and offset 4 gives 6.
int64_t first_record_start(int handle, const InputLayout& layout, int64_t at) {
    if (at <= layout.data_start) return layout.data_start;
    if (at >= layout.data_end) return layout.data_end;
    if (layout.shape == RecordShape::fixed) {
        const int64_t rl = layout.record_length;
        int64_t start = layout.data_start + (at - layout.data_start + rl - 1) / rl * rl;
        return start < layout.data_end ? start : layout.data_end;
    }
    // The record after the first line end that ends at or after at.
    const int end_length = layout.lf ? 1 : 2;
    int64_t from = at - end_length;
    std::vector<unsigned char> block(65536 + 1);
    for (;;) {
        int got = file_read_full_at(handle, block.data(), 65536, from);
        if (got <= 0) return layout.data_end;
        unsigned char* end = find_line_end(block.data(), (size_t)got, layout.lf);
        if (end != nullptr) return from + (end - block.data()) + end_length;
        if (got < 65536) return layout.data_end;
        from += got - (end_length - 1);  // a CR at the block's end may pair with the next LF
    }
}

// The length goes into the seed, so a text and the same text with a zero byte added start from
// different values. Eleven bytes make one word and a tail of three. Words are taken in the
// machine's byte order, so sums compare only between machines that share it.
uint64_t record_checksum(const unsigned char* bytes, size_t length) {
    // Eight bytes a step, then a final mix, so that sums of many records stay spread.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ (length * 0xff51afd7ed558ccdull);
    size_t k = 0;
    for (; k + 8 <= length; k += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + k, 8);
        h = (h ^ (word * 0x87c37b91114253d5ull)) * 0x4cf5ad432745937full;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    for (size_t shift = 0; k < length; ++k, shift += 8) tail |= (uint64_t)bytes[k] << shift;
    h = (h ^ (tail * 0x87c37b91114253d5ull)) * 0x4cf5ad432745937full;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

RecordScanner::RecordScanner(int handle, const InputLayout& layout, int64_t lo, int64_t hi)
    : handle_(handle), layout_(layout), hi_(hi), at_(first_record_start(handle, layout, lo)) {
    buffer_.resize(scan_block + 1);
    file_end_ = layout.data_end;
    if (hi_ > file_end_) hi_ = file_end_;
    buffer_start_ = at_;
}

// Makes the buffer hold need bytes from at, or all up to the end; false on a read failure.
bool RecordScanner::fill(int64_t at, size_t need) {
    int64_t have_end = buffer_start_ + (int64_t)buffer_length_;
    if (at >= buffer_start_ && at + (int64_t)need <= have_end) return true;
    // Once the buffer reaches the end of the data this succeeds with fewer than need bytes, so the
    // caller must work out how many it got.
    if (have_end >= file_end_ && at >= buffer_start_) return true;
    size_t keep = 0;
    // The unread bytes move to the front of the buffer, which is why the pointers of the previous
    // record do not outlive the next call.
    if (at >= buffer_start_ && at < have_end) {
        keep = (size_t)(have_end - at);
        std::memmove(buffer_.data(), buffer_.data() + (at - buffer_start_), keep);
    }
    if (need + 1 > buffer_.size()) buffer_.resize(need * 2 + 1);
    buffer_start_ = at;
    buffer_length_ = keep;
    while (buffer_length_ < buffer_.size() - 1 && buffer_start_ + (int64_t)buffer_length_ < file_end_) {
        int64_t want = (int64_t)(buffer_.size() - 1 - buffer_length_);
        if (want > file_end_ - buffer_start_ - (int64_t)buffer_length_)
            want = file_end_ - buffer_start_ - (int64_t)buffer_length_;
        if (want > (1 << 30)) want = 1 << 30;
        int got = file_read_full_at(handle_, buffer_.data() + buffer_length_, (int)want,
                                    buffer_start_ + (int64_t)buffer_length_);
        if (got < 0) return false;
        // The file turned out shorter than its layout said; the lowered file_end_ lets next take
        // this point for the end of the data.
        if (got == 0) {
            file_end_ = buffer_start_ + (int64_t)buffer_length_;
            break;
        }
        buffer_length_ += (size_t)got;
    }
    return true;
}

bool RecordScanner::fail_read() {
    status_ = read_failure(layout_.name);
    done_ = true;
    return false;
}

bool RecordScanner::next(FramedRecord& record) {
    // Only a record's start is held against hi_: with hi_ at 100, a record from 96 to 120 is still
    // returned whole, and at_ then stands at 120.
    if (done_ || at_ >= hi_) return false;
    if (layout_.shape == RecordShape::fixed) {
        const size_t rl = (size_t)layout_.record_length;
        if (!fill(at_, rl)) return fail_read();
        int64_t have = buffer_start_ + (int64_t)buffer_length_ - at_;
        if (have < (int64_t)rl) {
            left_out_ = have > 0 ? have : 0;
            done_ = true;
            return false;
        }
        record.bytes = buffer_.data() + (at_ - buffer_start_);
        record.length = record.text_length = (int)rl;
        record.ended = true;
        record.image = record.bytes;
        record.position = at_;
        at_ += (int64_t)rl;
        return true;
    }
    const int end_length = layout_.lf ? 1 : 2;
    size_t need = 65536;
    unsigned char* end = nullptr;
    for (;;) {
        if (!fill(at_, need)) return fail_read();
        unsigned char* from = buffer_.data() + (at_ - buffer_start_);
        size_t have = (size_t)(buffer_start_ + (int64_t)buffer_length_ - at_);
        if (!layout_.lf && have > 0 && from[0] == end_of_data_mark) {
            int64_t bytes = 0;
            AfterEndMark after = look_after_end_mark(handle_, at_, &bytes);
            if (after == AfterEndMark::unreadable) return fail_read();
            if (after == AfterEndMark::data) data_after_mark_ = true;
            done_ = true;
            return false;
        }
        end = find_line_end(from, have, layout_.lf);
        // Without a line end the text is final only when the buffer reaches the end of the data;
        // otherwise the line may go on and more must be read.
        if (end != nullptr || buffer_start_ + (int64_t)buffer_length_ >= file_end_) {
            record.bytes = from;
            if (end != nullptr) {
                record.text_length = (int)(end - from);
                record.length = record.text_length + end_length;
                record.ended = true;
            } else if (layout_.lf && have > 0) {
                record.text_length = record.length = (int)have;
                record.ended = false;
            } else {
                left_out_ = (int64_t)have;
                done_ = true;
                return false;
            }
            break;
        }
        // Asks for more than is buffered, or fill would return at once with the same bytes; the
        // doubling limits how often a long line is searched again.
        need = have * 2 + 65536;
    }
    // The text is copied because a NUL put into the buffer would overwrite the line end, which
    // record.bytes must still show.
    if (image_.size() < (size_t)record.text_length + 1) image_.resize((size_t)record.text_length * 2 + 256);
    std::memcpy(image_.data(), record.bytes, (size_t)record.text_length);
    image_[(size_t)record.text_length] = 0;
    record.image = image_.data();
    record.position = at_;
    at_ += record.length;
    return true;
}

}  // namespace morva
