#include "sort/record_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "disk/console_io.h"
#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "job/job.h"
#include "keys/dbase.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/wide_read.h"
#include "platform/worker_pool.h"
#include "sort/record_store.h"

namespace morva {

namespace {

constexpr int32_t console_line_room = 4096;

// A ^Z at a line start of a CR LF input, at file offset `offset`, ends the input: silently
// when only padding follows it, else noting the data after it (line: the ^Z's, from 1).
Status end_at_mark(Job& job, const char* input_name, int channel, int64_t offset, int64_t line) {
    int64_t bytes = 0;
    AfterEndMark after = look_after_end_mark(channel, offset, &bytes);
    if (after == AfterEndMark::unreadable) return read_failure(input_name);
    if (after == AfterEndMark::data) note_data_after_end_mark(job, 0, input_name, line, bytes);
    return Status::ok();
}


void raise_max_length(int16_t* max_record_length, int64_t length) {
    if (length > INT16_MAX) length = INT16_MAX;
    if (length > *max_record_length) *max_record_length = (int16_t)length;
}

// A piece of a buffer's data whose first byte starts a line: [from, to). Line ends are the
// same wherever a scan starts (a CR LF pair cannot overlap another), so the pieces of a
// buffer are framed apart and their records entered in piece order, as one scan enters them.
struct LinePiece {
    int32_t from = 0;
    int32_t to = 0;
    int32_t ends = 0;         // line ends counted, through the first one followed by the end mark
    bool marked = false;      // the last end counted (or entered) is followed by the end mark
    bool nul = false;         // the piece holds a NUL byte
    int32_t first_entry = 0;  // the entry of the line after its first end
    int32_t take = 0;         // ends to enter; once entered, the ends entered
    int32_t last_start = 0;   // the start of the line after the last end entered
    int16_t longest = 0;
};

// Frames piece: counts its line ends (when !enter), or makes at most piece.take of them NULs
// and enters the start of the line after each into store. check_mark: stop after an end followed by
// the end mark (a scan that may read the byte after the piece while no one writes).
void frame_piece(RecordStore* store, LinePiece& piece, unsigned char* buffer, int slot, int32_t data, bool lf, bool enter, bool check_mark) {
    const int32_t end_bytes = lf ? 1 : 2;
    const int32_t limit = enter ? piece.take : INT32_MAX;
    unsigned char* const stop = buffer + piece.to;
    unsigned char* p = buffer + piece.from;
    int32_t line_start = piece.from;
    int32_t ends = 0;
    int32_t entry = piece.first_entry;
    while (ends < limit) {
        unsigned char* line_end = find_line_end(p, (size_t)(stop - p), lf);
        if (line_end == nullptr) break;
        const int32_t next = (int32_t)(line_end + end_bytes - buffer);
        ++ends;
        if (enter) {
            line_end[0] = 0;
            if (!lf) line_end[1] = 0;
            raise_max_length(&piece.longest, next - line_start);
            store->enter(entry++, slot, next);
        }
        line_start = next;
        if (check_mark && next < data && buffer[next] == end_of_data_mark) {
            piece.marked = true;
            break;
        }
        p = buffer + next;
    }
    if (enter) {
        piece.take = ends;
        piece.last_start = line_start;
    } else {
        piece.ends = ends;
    }
}

// The bytes b[i] for i in [from, to) that are `first` with b[i + 1] `second` (every pair
// when second is negative, then b[to] is not read), counted 16 bytes a step where SSE2 is
// there: a call of memchr for each short line costs more than this whole pass.
int64_t count_pairs(const unsigned char* b, int32_t from, int32_t to, int first, int second) {
    int64_t count = 0;
    int32_t i = from;
#if defined(__SSE2__)
    const __m128i want_first = _mm_set1_epi8((char)first);
    const __m128i want_second = _mm_set1_epi8((char)second);
    const __m128i zero = _mm_setzero_si128();
    while (to - i >= 16) {
        // Byte counters, summed before any can pass 255.
        __m128i counts = zero;
        for (int step = 0; step < 255 && to - i >= 16; ++step, i += 16) {
            __m128i hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), want_first);
            if (second >= 0)
                hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1)),
                                                        want_second));
            counts = _mm_sub_epi8(counts, hit);
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
#endif
    for (; i < to; ++i) count += b[i] == first && (second < 0 || b[i + 1] == second);
    return count;
}

// Counts piece's line ends as frame_piece's counting scan does and sees whether it holds a
// NUL. A CR LF pair cannot overlap another, so the ends are the pairs whose CR lies in the
// piece, before its last byte. A piece where an LF may be followed by the end mark (the
// byte after the piece read too, as the scan reads it) is counted by the scan, which stops
// at the first end so followed.
void count_piece(LinePiece& piece, unsigned char* buffer, int slot, int32_t data, bool lf, bool check_mark) {
    const int32_t from = piece.from, to = piece.to;
    if (to <= from) return;
    piece.nul = std::memchr(buffer + from, 0, (size_t)(to - from)) != nullptr;
    if (check_mark && count_pairs(buffer, from, to < data ? to : to - 1, '\n', end_of_data_mark) > 0) {
        frame_piece(nullptr, piece, buffer, slot, data, lf, false, true);
        return;
    }
    piece.ends = (int32_t)(lf ? count_pairs(buffer, from, to, '\n', -1) : count_pairs(buffer, from, to - 1, '\r', '\n'));
}

// Smaller pieces are not worth a thread.
constexpr int32_t smallest_line_piece = 1 << 20;

// Splits data bytes of buffer into pieces for threads, each starting a line.
std::vector<LinePiece> line_pieces(unsigned char* buffer, int32_t data, bool lf, int threads) {
    const int32_t end_bytes = lf ? 1 : 2;
    int64_t wanted = threads > 1 ? std::min<int64_t>(4 * threads, data / smallest_line_piece) : 1;
    if (wanted < 1) wanted = 1;
    std::vector<LinePiece> pieces;
    int32_t from = 0;
    for (int64_t k = 1; k <= wanted && from < data; ++k) {
        int32_t to = data;
        if (k < wanted) {
            const int32_t nominal = std::max(from, (int32_t)(data * k / wanted));
            unsigned char* line_end = find_line_end(buffer + nominal, (size_t)(data - nominal), lf);
            if (line_end != nullptr) to = (int32_t)(line_end + end_bytes - buffer);
        }
        LinePiece piece;
        piece.from = from;
        piece.to = to;
        pieces.push_back(piece);
        from = to;
    }
    return pieces;
}

// step(piece) for every piece, on the run's worker threads.
template <typename Step>
void for_each_piece(WorkerPool& pool, std::vector<LinePiece>& pieces, Step step) {
    pool.split(0, (int32_t)pieces.size() - 1, 1, [&](int32_t a, int32_t b) {
        for (int32_t k = a; k <= b; ++k) step(pieces[(size_t)k]);
    });
}

// Frames the lines of a buffer of data bytes (its first byte no end mark) from entry
// first_entry on: at most room line ends, through the first one followed by the end mark.
// Returns the ends entered; sets *marked, *line_start (after the last end entered, else 0)
// and *holds_nul. On several threads the pieces are counted first, then entered.
int32_t frame_buffer(RecordStore& store, WorkerPool& pool, unsigned char* buffer, int slot, int32_t data, bool lf, int32_t first_entry, int32_t room,
                     bool* marked, int32_t* line_start, bool* holds_nul, int16_t* max_record_length) {
    const int threads = pool.threads();
    const bool marks = !lf;  // in an LF file ^Z is data
    std::vector<LinePiece> pieces = line_pieces(buffer, data, lf, threads);
    const bool one = pieces.size() == 1;
    if (one) {
        *holds_nul = std::memchr(buffer, 0, (size_t)data) != nullptr;
        pieces[0].take = room;
    } else {
        for_each_piece(pool, pieces, [&](LinePiece& piece) {
            count_piece(piece, buffer, slot, data, lf, marks);
        });
        // Which ends one scan would enter: up to the end mark or the room, whichever comes first.
        *holds_nul = false;
        int32_t left = room;
        for (LinePiece& piece : pieces) {
            *holds_nul = *holds_nul || piece.nul;
            piece.take = std::min(left, piece.ends);
            left -= piece.take;
            if (piece.marked || left == 0) {
                piece.marked = piece.marked && piece.take == piece.ends;
                break;
            }
        }
    }
    int32_t entered = 0;
    for (LinePiece& piece : pieces) {
        piece.first_entry = first_entry + entered;
        entered += piece.take;
    }
    if (one) frame_piece(&store, pieces[0], buffer, slot, data, lf, true, marks);
    else
        for_each_piece(pool, pieces, [&](LinePiece& piece) {
            if (piece.take > 0) frame_piece(&store, piece, buffer, slot, data, lf, true, false);
        });
    *marked = false;
    *line_start = 0;
    entered = 0;
    for (const LinePiece& piece : pieces) {
        if (piece.take == 0) continue;
        raise_max_length(max_record_length, piece.longest);
        *line_start = piece.last_start;
        *marked = *marked || piece.marked;
        entered += piece.take;
    }
    return entered;
}

}  // namespace

void RecordLoader::forget_line_bounds() {
    lines_hold_nul_ = false;
    line_bounds_.clear();
}

Status RecordLoader::keep_line_bounds(int32_t count, const unsigned char* const* ends, int end_count, int32_t end_bytes) {
    line_end_bytes_ = end_bytes;
    try {
        line_bounds_.resize((size_t)count);
        for (int32_t k = 1; k <= count; ++k) line_bounds_[(size_t)k - 1] = store_.record(k);
        line_bounds_.insert(line_bounds_.end(), ends, ends + end_count);
    } catch (const std::bad_alloc&) {
        return Status::stop(4, "Insufficient Memory!\n");
    }
    std::sort(line_bounds_.begin(), line_bounds_.end());
    return Status::ok();
}

Result<int> RecordLoader::load_lines(Job& job, WorkerPool& pool, int32_t* count_out, int32_t capacity, int channel, int16_t* max_record_length,
                       int64_t* byte_count) {
    int32_t count = 0;
    int result = 1;
    bool table_full = false;
    bool ended = false;
    const bool lf = (job.params.options & option_lf_lines) != 0;
    const int32_t end_bytes = lf ? 1 : 2;
    forget_line_bounds();
    const unsigned char* buffer_ends[record_buffer_slots];
    int buffers_used = 0;
    for (int slot = 0; slot < record_buffer_slots && store_.buffer(slot) != nullptr && !table_full && !ended; ++slot) {
        unsigned char* buffer = store_.buffer(slot);
        const int32_t record_limit = store_.record_limit();  // lowered when a buffer is added
        store_.enter(++count, slot, 0);

        int32_t carry = 0;
        if (tail_buffer_ >= 0 && tail_end_ > tail_offset_) {
            carry = tail_end_ - tail_offset_;
            std::memmove(buffer, store_.buffer(tail_buffer_) + tail_offset_, (size_t)carry);
        }
        int32_t want = capacity - carry;
        int32_t got = 0;
        MORVA_ASSIGN_OR_RETURN(got, read_wide_or_fail(pool, channel, buffer + carry, want, job.params.input_name));
        *byte_count += got;
        line_bytes_read_ += got;
        const int32_t data = carry + got;
        int32_t line_start = 0;  // start of the unfinished line in this buffer
        int32_t mark_at = -1;    // a ^Z that ends the input
        if (!lf && data > 0 && buffer[0] == end_of_data_mark) {
            ended = true;  // a ^Z at a buffer's start is a line start too
            mark_at = 0;
            if (std::memchr(buffer, 0, (size_t)data) != nullptr) lines_hold_nul_ = true;
        } else if (data > 0) {
            // Before the line ends become NULs: the rare NUL is looked for too.
            const int32_t room = std::max(1, record_limit - count);
            bool marked = false;
            bool holds_nul = false;
            const int32_t entered = frame_buffer(store_, pool, buffer, slot, data, lf, count + 1, room, &marked, &line_start,
                                                 &holds_nul, max_record_length);
            count += entered;
            lines_hold_nul_ = lines_hold_nul_ || holds_nul;
            if (marked) {
                ended = true;
                mark_at = line_start;
            } else if (entered == room) {
                table_full = true;
            }
        }
        // Where the buffer's last record would end if a line end followed it.
        const unsigned char* after_last = buffer + line_start;
        if (lf && !ended && got < want && !table_full && data > line_start) {
            // The file's last line has no LF: a record too (got < want leaves room for its NUL).
            buffer[data] = 0;
            raise_max_length(max_record_length, data - line_start + 1);
            store_.enter(++count, slot, data);
            line_start = data;
            after_last = buffer + data + 1;
        }
        --count;  // the unfinished line (or the end mark) is no record yet
        buffer_ends[buffers_used++] = after_last;
        if (mark_at >= 0)
            MORVA_RETURN_IF_STOPPED(end_at_mark(job, job.params.input_name, channel, line_bytes_read_ - data + mark_at, records_taken_ + count + 1));

        if (!ended && !table_full && line_start == 0 && data == capacity)
            return too_long_line(capacity, records_taken_ + count);
        if (!ended && got < want && !(table_full && data > line_start)) {
            ended = true;
            if (data > line_start) {
                std::fprintf(stderr, "Warning: %ld bytes after the last line end were not sorted.\n",
                             (long)(data - line_start));
                note_bytes_left_out(job);
            }
        }
        if (ended) result = -1;
        tail_buffer_ = slot;
        tail_offset_ = ended ? data : line_start;
        tail_end_ = data;

        if (!table_full && !ended) store_.grow_for_lines(slot, count, capacity);
    }
    if (lines_hold_nul_) MORVA_RETURN_IF_STOPPED(keep_line_bounds(count, buffer_ends, buffers_used, end_bytes));
    records_taken_ += count;
    *count_out = count;
    return result;
}

Result<int> RecordLoader::load_fixed(Job& job, WorkerPool& pool, int32_t* count_out, int32_t capacity, int channel, int record_length, int64_t* byte_count,
                       bool dbase) {
    const int32_t length = record_length;
    const int32_t per_buffer = capacity / length;
    int32_t count = 0;
    int32_t want = per_buffer * length;
    int32_t got = want;
    const int32_t record_limit = store_.record_limit();
    for (int slot = 0; slot < record_buffer_slots && store_.buffer(slot) != nullptr; ++slot) {
        if (got != want) break;
        int32_t room = record_limit - count;
        if (room <= 0) break;
        if (per_buffer > room) want = room * length;
        unsigned char* buffer = store_.buffer(slot);
        MORVA_ASSIGN_OR_RETURN(got, read_wide_or_fail(pool, channel, buffer, want, job.params.input_name));
        int32_t offset = 0;
        for (; offset < got && count < record_limit; offset += length) {
            // The table's end mark usually stands alone after the last record.
            if (dbase && buffer[offset] == end_of_data_mark) {
                *count_out = count;
                records_taken_ += count;
                return -1;
            }
            if (offset + length > got) break;
            store_.enter(++count, slot, offset);
            *byte_count += length;
        }
        if (got != want && got > offset) {
            std::fprintf(stderr, "Warning: %ld bytes after the last whole record were not sorted.\n",
                         (long)(got - offset));
            note_bytes_left_out(job);
        }
    }
    *count_out = count;
    records_taken_ += count;
    return got != want ? -1 : length;
}

Result<int> RecordLoader::load_console(Job& job, int32_t* count_out, int32_t capacity, int record_length, int16_t* max_record_length,
                         int64_t* byte_count) {
    const bool fixed = record_length > 0;
    const int32_t reserve = fixed ? record_length : console_line_room;
    // A fixed-length record and its NUL; a line of up to 4,095 characters and its NUL.
    const int room = fixed ? record_length + 1 : console_line_room;
    *max_record_length = fixed ? (int16_t)record_length : 0;
    int32_t count = 0;
    const int32_t record_limit = store_.record_limit();
    unsigned char* position = store_.buffer(0);
    unsigned char* const limit = store_.buffer(0) + capacity - reserve;
    int stored = 0;
    forget_line_bounds();
    auto finish = [&]() {
        *count_out = count;
        records_taken_ += count;
        if (!lines_hold_nul_) return Status::ok();
        const unsigned char* end = position;
        return keep_line_bounds(count, &end, 1, 1);
    };
    while (position < limit) {
        stored = user_input(job, reinterpret_cast<char*>(position), room);
        if (stored == -1) {
            // A failed read of the console is no end of the data.
            MORVA_RETURN_IF_STOPPED(user_input_status(job));
            MORVA_RETURN_IF_STOPPED(finish());
            return -1;
        }
        store_.enter(++count, 0, position - store_.buffer(0));
        if (!fixed && !lines_hold_nul_ && std::memchr(position, 0, (size_t)(stored - 1)) != nullptr) lines_hold_nul_ = true;
        if (fixed) {
            if (stored - 1 < record_length) std::memset(position + stored - 1, ' ', (size_t)(record_length - stored + 1));
            position += record_length;
            *byte_count += record_length;
        } else {
            raise_max_length(max_record_length, stored);
            position += stored;
            *byte_count += stored;
        }
        if (count >= record_limit) break;
    }
    MORVA_RETURN_IF_STOPPED(finish());
    return stored;
}

Result<int> RecordLoader::load_chunk(Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel, int record_length,
                       int16_t* max_record_length, int64_t* byte_count) {
    job.figures.load_start_percent = (int16_t)job.consumed_percent();
    if (channel == -1) return load_console(job, count, capacity, record_length, max_record_length, byte_count);
    if (record_length > 0) {
        unsigned kind = job.dbase_kind();
        return load_fixed(job, pool, count, capacity, channel, record_length, byte_count, is_dbase_kind(kind));
    }
    return load_lines(job, pool, count, capacity, channel, max_record_length, byte_count);
}



int32_t RecordLoader::line_length(const unsigned char* record) const {
    if (!lines_hold_nul_) return (int32_t)std::strlen(reinterpret_cast<const char*>(record));
    auto next = std::upper_bound(line_bounds_.begin(), line_bounds_.end(), record);
    return (int32_t)(*next - record) - line_end_bytes_;
}

Status RecordLoader::obtain_keeping_unfinished_line(int32_t bytes_per_buffer, int32_t buffers, int32_t pointers) {
    std::vector<unsigned char> unfinished;
    if (tail_buffer_ >= 0 && tail_end_ > tail_offset_) {
        const unsigned char* start = store_.buffer(tail_buffer_) + tail_offset_;
        unfinished.assign(start, start + (tail_end_ - tail_offset_));
    }
    MORVA_RETURN_IF_STOPPED(store_.obtain(bytes_per_buffer, buffers, pointers));
    tail_buffer_ = -1;
    tail_offset_ = 0;
    tail_end_ = 0;
    if (unfinished.empty()) return Status::ok();
    // A store that memory allowed only smaller than the line cannot go on with it.
    if ((size_t)store_.buffer_size() < unfinished.size()) return Status::stop(4, "Insufficient Memory!\n");
    std::memcpy(store_.buffer(0), unfinished.data(), unfinished.size());
    tail_buffer_ = 0;
    tail_end_ = (int32_t)unfinished.size();
    return Status::ok();
}

Status too_long_line(int64_t limit, int64_t records) {
    return Status::stop(4, "Record too long: a line of more than " + std::to_string(limit) + " bytes after record " +
                               std::to_string(records) + ".\n");
}

}  // namespace morva
