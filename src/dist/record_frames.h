// The records of a job's input as the pieces of a spread sort see them: where the data
// lies, the records whose first byte lies in a byte range, and the checksum that follows
// every record from the input to the joined output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

enum class RecordShape : uint8_t { fixed, lines };

// Where the records of a file of the job lie and how they are framed.
struct InputLayout {
    RecordShape shape = RecordShape::lines;
    int record_length = 0;    // fixed records (a dBase table's too)
    bool lf = false;          // lines end in LF alone
    bool dbase = false;       // a header before the records, ^Z after them
    int64_t data_start = 0;   // the header's bytes
    int64_t data_end = 0;     // the end of the last record's bytes (the file size for lines)
    bool unreadable = false;  // a read that finds where the data lies failed
    const char* name = "";    // the file's name, for the message of a failed read
};

// The layout of the open file handle, named name, under the job (the records a dBase
// header counts, as far as the file holds them); unreadable when a read or status failed,
// which the steps take for a failed read of the file.
InputLayout layout_of_file(const Job& job, int handle, const char* name);

// One record: its bytes in the file (with its line end), and the record as the comparator
// takes it (a line's text and a NUL; a fixed record itself).
struct FramedRecord {
    const unsigned char* bytes = nullptr;
    int length = 0;          // bytes in the file, the line end included
    int text_length = 0;     // without the line end
    bool ended = true;       // false for the last line of an LF file without its LF
    const unsigned char* image = nullptr;
    int64_t position = 0;    // offset of its first byte in the file
};

// Reads, in input order, the records whose first byte lies in [lo, hi).
class RecordScanner {
public:
    RecordScanner(int handle, const InputLayout& layout, int64_t lo, int64_t hi);
    // The next record, false after the last one or a failed read (status() says which).
    // The record stays valid until the next call.
    bool next(FramedRecord& record);
    // The stop of a read that failed, else ok.
    const Status& status() const { return status_; }
    // Bytes at the end that are no whole record (a CR LF file's last line without its
    // line end, a fixed record cut short): left out with the engine's warning.
    int64_t left_out() const { return left_out_; }
    // A ^Z at a CR LF line start with data after it.
    bool data_after_end_mark() const { return data_after_mark_; }

private:
    bool fill(int64_t at, size_t need);
    bool fail_read();
    int handle_;
    InputLayout layout_;
    int64_t hi_;
    int64_t at_;
    std::vector<unsigned char> buffer_;
    std::vector<unsigned char> image_;
    int64_t buffer_start_ = 0;
    size_t buffer_length_ = 0;
    int64_t file_end_ = 0;
    int64_t left_out_ = 0;
    bool data_after_mark_ = false;
    bool done_ = false;
    Status status_;
};

// The first record start at or after at (data_end when there is none).
int64_t first_record_start(int handle, const InputLayout& layout, int64_t at);

// The checksum of one record: of a line's text, of a fixed record's bytes. The checksum
// of a file is the sum of its records' (modulo 2^64), so it does not depend on their order.
uint64_t record_checksum(const unsigned char* bytes, size_t length);

}  // namespace morva
