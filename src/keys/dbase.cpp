/*
 * Recognises dBase II and III tables by their first byte, reads and checks their headers, and
 * finds a field's position, length and type code by its name. Detection reads front to back
 * through one handle: the kind byte, then the rest of a dBase II header into the job's
 * dbase_header, or of a dBase III header into the caller's work buffer. A header must agree with
 * the file's size and with its own field descriptors before it is accepted. The lookups and the
 * record count routines work on such a header image alone and do no file access.
 */
#include "keys/dbase.h"

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "platform/files.h"

namespace morva {

namespace {

constexpr int dbase3_fixed_part = 32;
// The fixed part and the descriptors' end mark: 32 + 1 bytes, a header without fields.
constexpr int dbase3_min_header = 33;
constexpr int dbase2_descriptors = 32;
constexpr int dbase3_descriptors = 128;
constexpr int dbase2_descriptor_size = 16;
constexpr int dbase3_descriptor_size = 32;
constexpr int dbase2_first_descriptor = 8;
constexpr int field_name_size = 11;
constexpr unsigned char descriptor_end = 0x0D;

// Low byte first: 0x61 0x00 gives 97. The cast keeps the sign, so 0xFF 0xFF gives -1, which the
// lower limits on record and header length refuse.
int word_at(const unsigned char* p) { return (int16_t)(p[0] | p[1] << 8); }

// The message is the pause's prompt: the user reads it before the run stops.
Status stop_after_pause(Job& job, const std::string& message) {
    std::fputs((message + "\n\nPlease press RETURN\n").c_str(), stderr);
    job.replies.next_pause("");
    // The message is already on standard error, so the status carries only the exit code.
    return Status::stop(8, "");
}

// A negative count is a failed read, a short one a file cut off inside its header, and the two are
// reported differently. Reading goes on from where the handle stands, so the order of the calls
// decides which bytes arrive.
Status read_header_bytes(int handle, const char* name, unsigned char* into, int count) {
    int got = file_read_block(handle, into, count);
    if (got < 0) return read_failure(name);
    if (got < count) return damaged_table(name, "the file ends inside its header");
    return Status::ok();
}

// The caller has already read byte 0, so it is taken from header and the read fills the image from
// byte 1. header is changed only once the whole image has passed its check.
Status read_dbase2_header(int handle, const char* name, int64_t size, unsigned char* header) {
    if (size < dbase2_header_size) {
        char what[96];
        std::snprintf(what, sizeof what, "the file holds %lld bytes, less than a dBase II header of %d",
                      (long long)size, dbase2_header_size);
        return damaged_table(name, what);
    }
    unsigned char image[dbase2_header_size];
    image[0] = header[0];
    MORVA_RETURN_IF_STOPPED(read_header_bytes(handle, name, image + 1, dbase2_header_size - 1));
    MORVA_RETURN_IF_STOPPED(check_dbase_header(name, 2, image));
    std::memcpy(header, image, sizeof image);
    return Status::ok();
}

// Reads in two steps, because the header's size is known only from bytes 8 and 9 of its fixed
// part. The length is held to the work buffer's size and to the file's before the second read uses
// it. work is filled before the last check, so after a refusal it can hold a damaged header.
Status read_dbase3_header(int handle, const char* name, int64_t size, unsigned kind, unsigned char* work) {
    char what[112];
    if (size < dbase3_min_header) {
        std::snprintf(what, sizeof what, "the file holds %lld bytes, less than a dBase III header of %d",
                      (long long)size, dbase3_min_header);
        return damaged_table(name, what);
    }
    unsigned char fixed[dbase3_fixed_part];
    fixed[0] = (unsigned char)kind;
    MORVA_RETURN_IF_STOPPED(read_header_bytes(handle, name, fixed + 1, dbase3_fixed_part - 1));
    int length = word_at(fixed + 8);
    MORVA_RETURN_IF_STOPPED(check_dbase3_header_length(name, length));
    if (length > size) {
        std::snprintf(what, sizeof what, "its header length %d is more than the file's %lld bytes", length,
                      (long long)size);
        return damaged_table(name, what);
    }
    std::memcpy(work, fixed, sizeof fixed);
    // At least one byte is left to read here, since a length below 33 has been refused.
    MORVA_RETURN_IF_STOPPED(read_header_bytes(handle, name, work + dbase3_fixed_part, length - dbase3_fixed_part));
    return check_dbase_header(name, kind, work);
}

// Descriptor names hold at most 11 bytes, NUL-terminated when shorter. The reply comes
// upper-cased, so the match is case-blind: tables with mixed-case names are common.
bool name_matches(const unsigned char* descriptor, const char* name) {
    // strnlen, because a name that takes all 11 bytes has no NUL behind it.
    size_t stored = strnlen(reinterpret_cast<const char*>(descriptor), field_name_size);
    // Equal lengths keep NAME from matching NAME2 and keep the loop inside both names.
    if (std::strlen(name) != stored) return false;
    for (size_t i = 0; i < stored; ++i)
        if (std::toupper(descriptor[i]) != std::toupper((unsigned char)name[i])) return false;
    return true;
}

// Reduces dBase III letters to the sort's type codes. A date is stored as eight digits, year
// first, so its text order is its date order. A letter not listed is handed on unchanged.
char dbase3_type_code(char letter) {
    switch (letter) {
        case 'F': return 'N';
        case 'D': return 'C';
        case 'L': return 'T';
        default: return letter;
    }
}

}  // namespace

Status damaged_table(const char* name, const char* what) {
    return Status::stop(4, std::string(name) + " is a damaged dBase table: " + what + ".\n");
}

// Must run before the rest of a header is read, since this length sets how many bytes go into the
// work buffer. A negative length fails the first test.
Status check_dbase3_header_length(const char* name, int length) {
    char what[96];
    if (length < dbase3_min_header) {
        std::snprintf(what, sizeof what, "its header length %d is less than %d", length, dbase3_min_header);
        return damaged_table(name, what);
    }
    if (length > dbase_work_buffer_size) {
        std::snprintf(what, sizeof what, "its header length %d is more than %d", length, dbase_work_buffer_size);
        return damaged_table(name, what);
    }
    return Status::ok();
}

// The header must describe the records the file holds: a record length the fields add up
// to (the deletion flag and each field), and for the dBase III family a header length that
// ends right after the descriptors' end mark (some writers put one more byte behind it).
// Anything else would cut every record at the wrong place.
Status check_dbase_header(const char* name, unsigned kind, const unsigned char* header) {
    char what[128];
    const bool dbase3 = is_dbase3_kind(kind);
    const int record_length = dbase3 ? dbase3_record_length(header) : dbase2_record_length(header);
    if (record_length < 1 || record_length > largest_record_length) {
        std::snprintf(what, sizeof what, "its record length %d is not 1 to %d", record_length, largest_record_length);
        return damaged_table(name, what);
    }
    // Example for dBase III: fields of 10 and 5 bytes end the walk at 32 + 2 * 32 = 96, so the
    // header length must be 97 or 98 and the record length 1 + 10 + 5 = 16.
    int fields = 0;
    int field_bytes = 1;  // the deletion flag
    if (dbase3) {
        const int length = dbase3_header_length(header);
        int at = dbase3_fixed_part;
        while (fields < dbase3_descriptors && at < length && header[at] != descriptor_end) {
            // A descriptor cut off before its length byte adds its first byte instead, to stay
            // inside the header. The sum no longer matters then: the next step takes at past
            // length and the header is refused below.
            field_bytes += header[at + 16 < length ? at + 16 : at];
            ++fields;
            at += dbase3_descriptor_size;
        }
        if (at >= length || header[at] != descriptor_end) {
            std::snprintf(what, sizeof what, "its header length %d ends before the end of its field descriptors",
                          length);
            return damaged_table(name, what);
        }
        if (length != at + 1 && length != at + 2) {
            std::snprintf(what, sizeof what, "its header length %d is not %d or %d for %d field%s", length, at + 1,
                          at + 2, fields, fields == 1 ? "" : "s");
            return damaged_table(name, what);
        }
    } else {
        // With all 32 descriptors in use the loop ends by its count, and no end mark is asked for.
        for (; fields < dbase2_descriptors; ++fields) {
            const unsigned char* descriptor = header + dbase2_first_descriptor + dbase2_descriptor_size * fields;
            if (descriptor[0] == descriptor_end) break;
            field_bytes += descriptor[12];
        }
    }
    if (record_length != field_bytes) {
        std::snprintf(what, sizeof what, "its record length %d is not the %d bytes of its %d field%s", record_length,
                      field_bytes, fields, fields == 1 ? "" : "s");
        return damaged_table(name, what);
    }
    return Status::ok();
}

int dbase_count_offset(unsigned kind) { return kind == 2 ? 1 : 4; }

int dbase_count_size(unsigned kind) { return kind == 2 ? 2 : 4; }

// The count is stored low byte first, so the bytes are folded in from the last: 0x2C 0x01 in a
// dBase II header gives 1 << 8 | 0x2C = 300.
int64_t dbase_record_count(unsigned kind, const unsigned char* header) {
    const unsigned char* p = header + dbase_count_offset(kind);
    int64_t count = 0;
    for (int b = dbase_count_size(kind) - 1; b >= 0; --b) count = count << 8 | p[b];
    return count;
}

// A count the field cannot hold is kept at the nearest limit instead of wrapping: 70000 in a dBase
// II header is stored as 65535, a negative count as 0.
void put_dbase_record_count(unsigned kind, unsigned char* header, int64_t records) {
    const int size = dbase_count_size(kind);
    const int64_t most = size == 2 ? 0xFFFF : 0xFFFFFFFF;
    uint64_t count = (uint64_t)(records < 0 ? 0 : records > most ? most : records);
    unsigned char* p = header + dbase_count_offset(kind);
    for (int b = 0; b < size; ++b) p[b] = (unsigned char)(count >> (8 * b));
}

Status detect_dbase_table(Job& job, const char* name, unsigned char* dbase_work_buffer) {
    unsigned char* const dbase_header = job.params.dbase_header;
    // Kind 0 means no dBase table. It is set first so that a return before the kind byte is read
    // leaves no kind from an earlier file.
    dbase_header[0] = 0;
    // The match is case-sensitive and accepts .DBF anywhere in the name, not just at its end.
    if (std::strstr(name, ".DBF") == nullptr) return Status::ok();
    // A table is read at offsets and again for its header: a pipe or a device cannot be one.
    bool stream = false;
    MORVA_ASSIGN_OR_RETURN(stream, file_is_stream(name));
    if (stream) return Status::stop(4, std::string(name) + " is no regular file; a dBase table must be one.\n");
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_open_read(name));
    if (!handle_is_open(handle)) return stop_after_pause(job, "Unable to open " + std::string(name));
    int64_t size = 0;
    Result<bool> sized = file_size(name, &size);
    if (!sized.is_ok()) {
        file_close(handle);
        return sized.status();
    }
    // With size 0 either header reader refuses the table, while a file of another kind still
    // passes as plain.
    if (!sized.value()) size = 0;
    unsigned char kind = 0;
    int got = file_read_block(handle, &kind, 1);
    if (got < 0) return read_failure(name);
    Status status;
    if (got == 1) {
        dbase_header[0] = kind;
        if (kind == 2) {
            status = read_dbase2_header(handle, name, size, dbase_header);
        } else if (is_dbase3_kind(kind)) {
            // Only the kind byte goes into dbase_header here; the dbase3 accessors need the work
            // buffer.
            status = read_dbase3_header(handle, name, size, kind, dbase_work_buffer);
        } else {
            dbase_header[0] = 0;  // a .DBF of another kind is sorted as a plain file
        }
    }
    file_close(handle);
    return status;
}

bool is_dbase3_kind(unsigned kind) { return kind == 3 || kind == 0x83 || kind == 0xF5; }

bool is_dbase_kind(unsigned kind) { return kind == 2 || is_dbase3_kind(kind); }

int dbase2_record_length(const unsigned char* dbase_header) { return word_at(dbase_header + 6); }

int dbase3_record_length(const unsigned char* dbase_work_buffer) { return word_at(dbase_work_buffer + 10); }

int dbase3_header_length(const unsigned char* dbase_work_buffer) { return word_at(dbase_work_buffer + 8); }

DbaseField find_dbase2_field(const unsigned char* dbase_header, const char* name) {
    // Positions count from 1 and the deletion flag takes the first, so fields of 10 and 5 bytes
    // start at 2 and 12.
    int position = 2;
    for (int k = 0; k < dbase2_descriptors; ++k) {
        const unsigned char* descriptor = dbase_header + dbase2_first_descriptor + dbase2_descriptor_size * k;
        if (descriptor[0] == descriptor_end) break;
        int length = descriptor[12];
        if (name_matches(descriptor, name)) {
            char letter = (char)descriptor[11];
            return {position, length, letter == 'L' ? 'T' : letter, DbaseRefusal::none};
        }
        position += length;
    }
    return {-1, 0, 0, DbaseRefusal::not_found};
}

DbaseField find_dbase3_field(const unsigned char* dbase_work_buffer, const char* name) {
    int header_length = dbase3_header_length(dbase_work_buffer);
    if (header_length > dbase_work_buffer_size) header_length = dbase_work_buffer_size;
    int position = 2;
    for (int k = 0; k < dbase3_descriptors; ++k) {
        int offset = dbase3_fixed_part + dbase3_descriptor_size * k;
        // The whole descriptor must fit. With two fields and a header length of 97, the third
        // offset is 96 and 96 + 32 passes 97, so the walk ends here without looking at the end
        // mark.
        if (offset + dbase3_descriptor_size > header_length) break;  // never read past the header
        const unsigned char* descriptor = dbase_work_buffer + offset;
        if (descriptor[0] == descriptor_end) break;
        int length = descriptor[16];
        if (name_matches(descriptor, name)) {
            char letter = (char)descriptor[11];
            // A memo field holds only a reference to text kept in a separate file, so its bytes
            // give no useful order.
            if (letter == 'M') return {-1, 0, 0, DbaseRefusal::memo_field};
            return {position, length, dbase3_type_code(letter), DbaseRefusal::none};
        }
        position += length;
    }
    return {-1, 0, 0, DbaseRefusal::not_found};
}

}  // namespace morva
