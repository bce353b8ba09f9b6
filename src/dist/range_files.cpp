/*
 * Splits an input range into per-range piece files by splitters, checks and lists such pieces as
 * the input of a later sort, and joins sorted ranges into one output. Data goes from route_range,
 * which writes the pieces and then a manifest counting them, to list_pieces and find_pieces, which
 * name and check them, to range_input, which chains them into one input, and at the end to
 * join_ranges. Writer and checker share the naming in piece_name and manifest_name and the line
 * format of the manifest, so these must change together. For tables, the pieces hold bare records,
 * and the header and end mark are put round them again when they are read or joined.
 */
#include "dist/range_files.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "dist/record_frames.h"
#include "disk/file_layer.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/worker_pool.h"

namespace morva {

namespace {

// Both the capacity of an OutputBuffer and the block size of the plain read and write loop in
// copy_bytes. route_range holds one buffer per range, so its memory grows by this much for each.
constexpr size_t piece_buffer_size = 1 << 20;

// A file of the job's own under a temporary name: a leftover regular file of this user
// there is removed first; anything else at the name is left and refused.
Result<int> create_temporary(const std::string& path) {
    OwnFile state = host_own_state(path);
    if (state == OwnFile::refused)
        return Status::stop(4, path + " is a link or another user's file: not overwritten.  Processing Terminated.\n");
    if (state == OwnFile::own) host_remove(path);
    int handle = host_create_new(path);
    if (handle < 0) {
        // errno is saved first, because building the message allocates strings and may change it.
        int error = errno;
        return Status::stop(4, "Unable to create " + path + ": " + error_text(error));
    }
    return handle;
}

// Puts a complete file in its place: only over nothing or a regular file of this user (a
// piece of an earlier attempt), never over a link or another user's file.
Status rename_into_place(const std::string& from, const std::string& to) {
    if (host_own_state(to) == OwnFile::refused) {
        // The temporary is removed before the stop, so a refused target does not leave it behind.
        host_remove(from);
        return Status::stop(4, to + " is a link or another user's file: not overwritten.  Processing Terminated.\n");
    }
    if (!host_rename(from, to)) {
        int error = errno;
        return Status::stop(4, "Unable to rename " + from + ": " + error_text(error));
    }
    return Status::ok();
}

// Buffered writes of one file; a failed write stops.
class OutputBuffer {
public:
    // The handle is borrowed: nothing here closes it, and there is no destructor to flush, so the
    // user must call flush before closing. The reserve covers the largest fill put allows, so
    // inserting does not reallocate.
    OutputBuffer(int handle, std::string name) : handle_(handle), name_(std::move(name)) { data_.reserve(piece_buffer_size); }
    Status put(const void* bytes, size_t length) {
        // Flushing comes first so that bytes keep their order, even when the new ones bypass the
        // buffer below. With 1,048,000 bytes held, a record of 1,000 would pass 1,048,576, so the
        // held bytes are written and the record starts an empty buffer.
        if (data_.size() + length > piece_buffer_size) MORVA_RETURN_IF_STOPPED(flush());
        if (length >= piece_buffer_size) return write_or_fail(handle_, bytes, (int)length, name_.c_str());
        const auto* from = static_cast<const char*>(bytes);
        data_.insert(data_.end(), from, from + length);
        return Status::ok();
    }
    Status flush() {
        Status status;
        if (!data_.empty()) status = write_or_fail(handle_, data_.data(), (int)data_.size(), name_.c_str());
        // The buffer is emptied after a failed write too, so a second flush does not write the
        // same bytes again.
        data_.clear();
        return status;
    }
    int handle() const { return handle_; }
    const std::string& name() const { return name_; }

private:
    int handle_;
    std::string name_;
    std::vector<char> data_;
};

// What route_range tallies for one piece and the manifest records. The checksum is an unsigned sum
// of record checksums that wraps on overflow, so it does not depend on the order of the records.
struct PieceCount {
    int64_t records = 0;
    int64_t bytes = 0;
    uint64_t checksum = 0;
};

// Copies length bytes from offset of from to the end of to, in the kernel where it can.
// False with errno set on a failed read or write.
bool copy_bytes(int from, int64_t offset, int64_t length, int to) {
    while (length > 0) {
        // At most 1 GiB is asked for at a time, so 2.5 GiB takes at least three calls. A call may
        // copy less than asked; the loop goes on from what was done.
        size_t chunk = length > (1 << 30) ? (size_t)1 << 30 : (size_t)length;
        ssize_t done = host_copy_range(from, offset, to, chunk);
        // These errors mean that the kernel cannot copy between these files, not that the data is
        // bad. offset and length already reflect what was copied, so the loop below takes over at
        // the first byte still missing.
        if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (done < 0) return false;
        if (done == 0) {
            errno = EIO;  // the file is shorter than it was a moment ago
            return false;
        }
        offset += done;
        length -= done;
    }
    // Stays empty when the kernel copied everything, so no block is allocated then.
    std::vector<unsigned char> block(length > 0 ? piece_buffer_size : 0);
    while (length > 0) {
        int want = length > (int64_t)block.size() ? (int)block.size() : (int)length;
        int got = file_read_full_at(from, block.data(), want, offset);
        if (got <= 0) {
            // A read of nothing means the file ended before length bytes were copied. It sets no
            // errno of its own, and callers report errno, so one is supplied.
            if (got == 0) errno = EIO;
            return false;
        }
        if (file_write(to, block.data(), got) != got) return false;
        offset += got;
        length -= got;
    }
    return true;
}

// The manifest's text, on stable storage under a temporary name, then renamed into place.
Status write_manifest(const std::string& name, const std::string& text) {
    std::string temporary = name + ".part";
    int manifest = 0;
    MORVA_ASSIGN_OR_RETURN(manifest, create_temporary(temporary));
    MORVA_RETURN_IF_STOPPED(write_or_fail(manifest, text.data(), (int)text.size(), temporary.c_str()));
    // Synced before the rename: otherwise a crash could leave the final name on a manifest whose
    // text never reached the disk.
    MORVA_RETURN_IF_STOPPED(sync_or_fail(manifest, temporary.c_str()));
    MORVA_RETURN_IF_STOPPED(close_or_fail(manifest, temporary.c_str()));
    return rename_into_place(temporary, name);
}

// The bytes the manifest beside a piece (BASE.MFT for BASE.Pnnn) counts for it; -1 when
// the name is no routed piece's or no manifest is there, -2 when the manifest names no
// such piece.
int64_t manifest_bytes(const std::string& piece) {
    const size_t n = piece.size();
    // The suffix is exactly five characters. For OUT.P012 the last three digits build up 0, 1, 12,
    // and cutting five characters leaves OUT, whose manifest is OUT.MFT.
    if (n < 5 || piece.compare(n - 5, 2, ".P") != 0) return -1;
    int range = 0;
    for (size_t k = n - 3; k < n; ++k) {
        if (piece[k] < '0' || piece[k] > '9') return -1;
        range = range * 10 + (piece[k] - '0');
    }
    std::FILE* file = text_file_open(manifest_name(piece.substr(0, n - 5)), "r");
    if (file == nullptr) return -1;
    // Stays at -2 until a line matches, and the loop ends at the first match.
    int64_t bytes = -2;
    char line[256];
    while (bytes == -2 && text_file_line(line, sizeof line, file) != nullptr) {
        int r = -1;
        long long records = 0, counted = 0;
        // Lines of other kinds fail at the first word and are passed over. The checksum at the end
        // of the line is not read here: only the byte count is compared.
        if (std::sscanf(line, "piece %d records %lld bytes %lld", &r, &records, &counted) == 3 && r == range)
            bytes = counted;
    }
    text_file_close(file);
    return bytes;
}

// To be called for tables only: each kind that is not dBASE III gets the fixed dBASE II size. The
// callers test is_dbase_kind first.
int64_t header_bytes(const Job& job) {
    return is_dbase3_kind(job.dbase_kind()) ? job.params.dbase_header_length : dbase2_header_size;
}

}  // namespace

// The number is padded to three digits, so range 7 of OUT is OUT.P007. Padding makes name order
// equal range order, which list_pieces relies on, and manifest_bytes reads back exactly three
// digits, so the two agree for ranges 0 to 999.
std::string piece_name(const std::string& base, int range) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".P%03d", range);
    return base + suffix;
}

std::string manifest_name(const std::string& base) { return base + ".MFT"; }

// Makes one pass over the input and appends each record to the piece of its range, so records
// within a piece keep their input order. All pieces are open at once. The range found is used as
// an index without a check, so ranges must cover every index the splitters can yield.
Result<RoutingResult> route_range(const Job& job, const Comparator& comparator, int handle, int ranges,
                                  const std::vector<Splitter>& splitters, int64_t lo, int64_t hi,
                                  const std::string& base) {
    std::vector<std::unique_ptr<OutputBuffer>> pieces;
    // Every range gets a piece, even one that will receive no record, so the manifest has a line
    // for each and a missing piece can be told from an empty one.
    for (int r = 0; r < ranges; ++r) {
        std::string temporary = piece_name(base, r) + ".part";
        int piece = 0;
        MORVA_ASSIGN_OR_RETURN(piece, create_temporary(temporary));
        pieces.push_back(std::make_unique<OutputBuffer>(piece, temporary));
    }
    std::vector<PieceCount> counts((size_t)ranges);
    const InputLayout layout = layout_of_file(job, handle, job.params.input_name);
    if (layout.unreadable) return read_failure(job.params.input_name);
    const char* end_text = layout.lf ? "\n" : "\r\n";
    const size_t end_length = layout.lf ? 1 : 2;
    RecordScanner scanner(handle, layout, lo, hi);
    FramedRecord record;
    RoutingResult result;
    while (scanner.next(record)) {
        // Without splitters there is nothing to compare, and all records go to range 0.
        int r = splitters.empty() ? 0 : range_of(comparator, splitters, record.image, record.position);
        OutputBuffer& piece = *pieces[(size_t)r];
        MORVA_RETURN_IF_STOPPED(piece.put(record.bytes, (size_t)record.length));
        PieceCount& count = counts[(size_t)r];
        // This total must equal the size of the finished file, because find_pieces refuses a piece
        // that differs. An added line end is therefore counted below: an unended line of 9 bytes
        // in an LF file adds 9 and then 1.
        count.bytes += record.length;
        if (!record.ended) {  // the last line of an LF file: a record too, ended as the output ends it
            MORVA_RETURN_IF_STOPPED(piece.put(end_text, end_length));
            count.bytes += (int64_t)end_length;
        }
        count.records += 1;
        // Taken over the text alone, so it is the same whether or not the line end had to be
        // added.
        count.checksum += record_checksum(record.bytes, (size_t)record.text_length);
        result.records += 1;
    }
    // next returns false both at the end of the range and on a failed read. The status tells them
    // apart, before any piece gets its final name.
    MORVA_RETURN_IF_STOPPED(scanner.status());
    result.left_out = scanner.left_out();
    result.data_after_end_mark = scanner.data_after_end_mark();
    // The pieces are complete under their own names before the manifest says they are
    // there. They are not synced: a range's sort reads them soon and removes them, so their
    // data need never reach the disk. The manifest is synced and counts each piece's bytes:
    // a piece that a crash of the machine left shorter is refused by the sort (find_pieces).
    for (int r = 0; r < ranges; ++r) {
        OutputBuffer& piece = *pieces[(size_t)r];
        // The order matters: flush puts the last buffered bytes in the file, close reports late
        // write errors, and only then does the rename show the piece as complete.
        MORVA_RETURN_IF_STOPPED(piece.flush());
        MORVA_RETURN_IF_STOPPED(close_or_fail(piece.handle(), piece.name().c_str()));
        MORVA_RETURN_IF_STOPPED(rename_into_place(piece.name(), piece_name(base, r)));
    }
    std::string text = "morva pieces 1\n";
    char line[256];
    std::snprintf(line, sizeof line, "range %" PRId64 " %" PRId64 "\n", lo, hi);
    text += line;
    for (int r = 0; r < ranges; ++r) {
        const PieceCount& count = counts[(size_t)r];
        std::snprintf(line, sizeof line, "piece %d records %" PRId64 " bytes %" PRId64 " checksum %016" PRIx64 "\n", r,
                      count.records, count.bytes, count.checksum);
        text += line;
    }
    std::snprintf(line, sizeof line, "left-out %" PRId64 "\n", result.left_out);
    text += line;
    // Kept instead of returned at once, because the pieces already bear their final names and have
    // to be removed before the stop is passed on.
    Status noted = write_manifest(manifest_name(base), text);
    // A step that failed leaves no piece in place.
    if (!noted.is_ok())
        for (int r = 0; r < ranges; ++r) host_remove(piece_name(base, r));
    MORVA_RETURN_IF_STOPPED(noted);
    return result;
}

bool list_pieces(const std::string& list, std::vector<std::string>* pieces) {
    pieces->clear();
    bool directory = false;
    if (!host_is_directory(list, &directory)) return false;
    if (directory) {
        if (!host_regular_files(list, pieces)) return false;
        // The caller reads the pieces in this order. With the padded suffixes, P002 comes before
        // P010 as it should; a list file, in contrast, keeps its own order.
        std::sort(pieces->begin(), pieces->end());
        return true;
    }
    std::FILE* file = text_file_open(list, "r");
    if (file == nullptr) return false;
    std::string folder;
    // A relative name is taken from the folder of the list, not from the current one: the name
    // OUT.P001 in runs/list.txt becomes runs/OUT.P001. A list without a slash leaves folder empty
    // and the names as they are.
    size_t slash = list.rfind('/');
    if (slash != std::string::npos) folder = list.substr(0, slash + 1);
    char line[4096];
    while (text_file_line(line, sizeof line, file) != nullptr) {
        // Both CR and LF are stripped from the end, so lists with either kind of line end work,
        // and blank lines are skipped.
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (name.empty()) continue;
        pieces->push_back(name[0] == '/' ? name : folder + name);
    }
    // The loop ends alike on end of file and on a read error, so the error flag is tested while
    // the file is still open.
    bool read_well = !std::ferror(file);
    text_file_close(file);
    return read_well;
}

// A sort without records leaves nothing to write for text or plain fixed records. A table still
// needs its header and end mark to be a valid file.
Status write_empty_range(const Job& job, int input_handle, int output, const char* output_name) {
    if (!is_dbase_kind(job.dbase_kind())) return Status::ok();
    std::vector<unsigned char> header((size_t)header_bytes(job));
    if (file_read_full_at(input_handle, header.data(), (int)header.size(), 0) != (int)header.size())
        return read_failure(job.params.input_name);
    // The header is copied from the input and carries the input's count, so it is set to zero
    // here.
    put_dbase_record_count(job.dbase_kind(), header.data(), 0);
    header.push_back(end_of_data_mark);
    return write_or_fail(output, header.data(), (int)header.size(), output_name);
}

// Opens each piece just to prove it readable and learn its size, then closes it again. Stops at
// the first piece that fails, with the reason in failure; pieces then holds only those before it,
// so use it only after true.
bool find_pieces(const std::vector<std::string>& names, std::vector<PieceFile>* pieces, std::string* failure) {
    pieces->clear();
    for (const std::string& name : names) {
        int handle = host_open_read(name);
        int64_t size = handle < 0 ? -1 : file_handle_size(handle);
        if (handle < 0 || size < 0) {
            *failure = "Unable to open " + name + ": " + std::strerror(errno) + "\n";
            if (handle >= 0) file_close(handle);
            return false;
        }
        file_close(handle);
        const int64_t counted = manifest_bytes(name);
        if (counted == -2) {
            *failure = name + ": its manifest names no such piece.  Processing Terminated.\n";
            return false;
        }
        // A count of -1 means there is no manifest to check against, and the size found is
        // accepted. With a manifest counting 5120 bytes, a piece of 4096 is refused.
        if (counted >= 0 && counted != size) {
            *failure = name + " holds " + std::to_string(size) + " bytes, not the " + std::to_string(counted) +
                       " its manifest counts.  Processing Terminated.\n";
            return false;
        }
        pieces->push_back({name, size});
    }
    return true;
}

// Describes the input as a chain of parts: spans of files, and literal bytes for a table's header
// and end mark. The order of the parts is the order of the bytes the sort reads.
Result<std::vector<ChainPart>> range_input(const Job& job, int input_handle, const std::vector<PieceFile>& pieces) {
    std::vector<ChainPart> parts;
    const bool dbase = is_dbase_kind(job.dbase_kind());
    int64_t bytes = 0;
    for (const PieceFile& piece : pieces) bytes += piece.size;
    if (dbase) {
        std::string header((size_t)header_bytes(job), '\0');
        if (file_read_full_at(input_handle, &header[0], (int)header.size(), 0) != (int)header.size())
            return read_failure(job.params.input_name);
        // The count stands ahead of the records, so it is worked out from the sizes beforehand.
        // Pieces hold bare records: 300 and 200 bytes at a record length of 50 give 500 / 50 = 10.
        put_dbase_record_count(job.dbase_kind(), reinterpret_cast<unsigned char*>(&header[0]),
                               bytes / job.params.record_length);
        parts.push_back({"", 0, 0, std::move(header)});
    }
    for (const PieceFile& piece : pieces)
        if (piece.size > 0) parts.push_back({piece.path, 0, piece.size, ""});
    if (dbase) parts.push_back({"", 0, 0, std::string(1, (char)end_of_data_mark)});
    return parts;
}

namespace {

// The join of a job that keeps every record: each range's records as they are, every line
// ended, one after another (a table: one header first, counting them all, and ^Z after
// them). The ranges are copied side by side, each into its own part of the output.
Result<bool> join_whole_ranges(const Job& job, const std::vector<std::string>& ranges, int output,
                               const char* output_name) {
    struct Span {
        // -1 marks a range not opened yet, which lets close_all run at any point of the loop that
        // opens them.
        int handle = -1;
        int64_t from = 0;
        int64_t length = 0;
        int64_t at = 0;  // where it goes in the output
    };
    std::vector<Span> spans(ranges.size());
    auto close_all = [&spans] {
        for (Span& span : spans)
            if (span.handle >= 0) file_close(span.handle);
    };
    const bool dbase = is_dbase_kind(job.dbase_kind());
    std::vector<unsigned char> header;
    int64_t at = 0;
    int64_t records = 0;
    // Opens and measures every range before anything is written, since each start in the output
    // depends on the lengths before it.
    for (size_t k = 0; k < ranges.size(); ++k) {
        int handle = host_open_read(ranges[k]);
        if (handle < 0) {
            std::fprintf(stderr, "Unable to open %s: %s\n", ranges[k].c_str(), std::strerror(errno));
            close_all();
            return false;
        }
        spans[k].handle = handle;
        const InputLayout layout = layout_of_file(job, handle, ranges[k].c_str());
        if (layout.unreadable) {
            close_all();
            return read_failure(ranges[k].c_str());
        }
        // The header comes from the first range. The headers of the others are skipped, because
        // each span starts at its data_start.
        if (dbase && header.empty()) {
            header.resize((size_t)layout.data_start);
            if (file_read_full_at(handle, header.data(), (int)header.size(), 0) != (int)header.size()) {
                std::fprintf(stderr, "Unable to read %s: %s\n", ranges[k].c_str(), std::strerror(errno));
                close_all();
                return false;
            }
            at = (int64_t)header.size();
        }
        spans[k].from = layout.data_start;
        spans[k].length = layout.data_end - layout.data_start;
        // With a header of 100 bytes and ranges of 300 and 200 bytes of data, the spans go to 100
        // and 400, and at ends as 600, where the end mark belongs.
        spans[k].at = at;
        at += spans[k].length;
        if (layout.shape == RecordShape::fixed) records += spans[k].length / layout.record_length;
    }
    // This holds the header's place with the first range's own count; the full count is written
    // over it at the end.
    Status written = header.empty() ? Status::ok() : write_or_fail(output, header.data(), (int)header.size(), output_name);
    if (!written.is_ok()) {
        close_all();
        return written;
    }
    WorkerPool pool;
    std::mutex lock;
    int first_error = 0;
    // When any of these does not hold, the ranges are copied one after another through output
    // itself, which already stands just behind the header.
    const bool side_by_side = pool.threads() > 1 && spans.size() > 1 && handle_is_open(output);
    if (!side_by_side) {
        for (const Span& span : spans)
            if (first_error == 0 && !copy_bytes(span.handle, span.from, span.length, output)) first_error = errno;
    } else {
        // The bounds are inclusive, hence size - 1. The spans do not overlap in the output, so the
        // copies need no lock between them.
        pool.split(0, (int32_t)spans.size() - 1, 1, [&](int32_t a, int32_t b) {
            for (int32_t k = a; k <= b; ++k) {
                const Span& span = spans[(size_t)k];
                if (span.length == 0) continue;
                // Each copy needs a handle with a file position of its own: with a shared one, the
                // seek of one thread would move the writes of another.
                int to = host_open_write_again(output);
                bool copied = to >= 0 && file_seek(to, span.at) && copy_bytes(span.handle, span.from, span.length, to);
                // Saved before the close, which may change errno. A failed close counts as a
                // failed copy, since it can report a late write error, but it does not replace an
                // earlier one.
                int error = errno;
                if (to >= 0 && file_close(to) != 0 && copied) {
                    copied = false;
                    error = errno;
                }
                // Guards first_error alone. The failure kept is the first to get here, not that of
                // the lowest range.
                std::lock_guard<std::mutex> hold(lock);
                if (!copied && first_error == 0) first_error = error;
            }
        });
    }
    close_all();
    // The copies moved the positions of their own handles, so output still stands behind the
    // header and must be sent to the end of the data before the mark is written.
    if (first_error != 0 || (side_by_side && !file_seek(output, at))) {
        if (first_error != 0) errno = first_error;
        return write_failure(output, output_name);
    }
    if (dbase) {
        const unsigned char mark = end_of_data_mark;
        MORVA_RETURN_IF_STOPPED(write_or_fail(output, &mark, 1, output_name));
        if (!header.empty()) {
            put_dbase_record_count(job.dbase_kind(), header.data(), records);
            if (!file_seek(output, 0)) return write_failure(output, output_name);
            MORVA_RETURN_IF_STOPPED(write_or_fail(output, header.data(), (int)header.size(), output_name));
        }
    }
    return true;
}

}  // namespace

// With unique keys, equal records of neighbouring ranges must be dropped, so the records are read
// one by one; otherwise the bytes are copied whole. The ranges must come in sort order, each
// already sorted and without duplicates of its own.
Result<bool> join_ranges(const Job& job, const Comparator& comparator, const std::vector<std::string>& ranges,
                         int output, const char* output_name) {
    if (!job.unique()) return join_whole_ranges(job, ranges, output, output_name);
    OutputBuffer out(output, output_name);
    const bool dbase = is_dbase_kind(job.dbase_kind());
    const bool unique = job.unique();
    const bool lf = (job.params.options & option_lf_lines) != 0;
    const char* end_text = lf ? "\n" : "\r\n";
    const size_t end_length = lf ? 1 : 2;
    std::vector<unsigned char> header;
    // A copy, because it is compared after the scanner it came from is gone: each range has its
    // own scanner.
    std::vector<unsigned char> last;  // the image of the last record written
    bool have_last = false;
    int64_t records = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
        int handle = host_open_read(ranges[k]);
        if (handle < 0) {
            std::fprintf(stderr, "Unable to open %s: %s\n", ranges[k].c_str(), std::strerror(errno));
            return false;
        }
        const InputLayout layout = layout_of_file(job, handle, ranges[k].c_str());
        if (layout.unreadable) {
            file_close(handle);
            return read_failure(ranges[k].c_str());
        }
        if (dbase && header.empty()) {
            header.resize((size_t)layout.data_start);
            if (file_read_full_at(handle, header.data(), (int)header.size(), 0) != (int)header.size()) {
                std::fprintf(stderr, "Unable to read %s: %s\n", ranges[k].c_str(), std::strerror(errno));
                file_close(handle);
                return false;
            }
            MORVA_RETURN_IF_STOPPED(out.put(header.data(), header.size()));
        }
        if (!unique) {
            // The sorted range as it is: its records, every line ended.
            MORVA_RETURN_IF_STOPPED(out.flush());
            bool copied = copy_bytes(handle, layout.data_start, layout.data_end - layout.data_start, output);
            int error = errno;
            file_close(handle);
            if (!copied) {
                errno = error;
                return write_failure(output, output_name);
            }
            if (layout.shape == RecordShape::fixed) records += (layout.data_end - layout.data_start) / layout.record_length;
            continue;
        }
        RecordScanner scanner(handle, layout, layout.data_start, layout.data_end);
        FramedRecord record;
        bool first = true;
        const size_t image_size_fixed = (size_t)layout.record_length;
        while (scanner.next(record)) {
            // A line's image is kept with one byte more than its text, so 9 bytes of text keep 10;
            // a fixed record keeps its record length.
            const size_t image_size =
                layout.shape == RecordShape::fixed ? image_size_fixed : (size_t)record.text_length + 1;
            // Duplicates can meet only at a border, so just the first record of a range is
            // compared. If one range ends with key 5 and the next holds 5 and 6, the 5 is dropped
            // and the 6 written. have_last stays false until a record is written, so empty ranges
            // at the start do no harm.
            if (first && have_last && comparator.compare(last.data(), record.image) == 0) {
                first = false;
                continue;
            }
            first = false;
            MORVA_RETURN_IF_STOPPED(out.put(record.bytes, (size_t)record.length));
            if (!record.ended) MORVA_RETURN_IF_STOPPED(out.put(end_text, end_length));
            ++records;
            last.assign(record.image, record.image + image_size);
            have_last = true;
        }
        file_close(handle);
        MORVA_RETURN_IF_STOPPED(scanner.status());
    }
    if (dbase) {
        const unsigned char mark = end_of_data_mark;
        MORVA_RETURN_IF_STOPPED(out.put(&mark, 1));
    }
    // Must come before the seek below, or records and mark still in the buffer would be missing
    // from the file.
    MORVA_RETURN_IF_STOPPED(out.flush());
    if (dbase && !header.empty()) {
        // The count is known only now, since dropped duplicates are not in it. The header is
        // therefore written twice, the second time over the first.
        put_dbase_record_count(job.dbase_kind(), header.data(), records);
        if (!file_seek(output, 0)) return write_failure(output, output_name);
        MORVA_RETURN_IF_STOPPED(write_or_fail(output, header.data(), (int)header.size(), output_name));
    }
    return true;
}

}  // namespace morva
