/*
 * Finds a field of a comma-separated record by walking from its start, and pads numerals to a
 * common width so that they can be compared. Lookups return pointers into the record itself, so a
 * field ends by its length and not by a NUL.
 */
#include "keys/delimited_fields.h"

#include <cstdio>
#include <cstring>

#include "keys/numeric_keys.h"

namespace morva {

namespace {

bool is_quote(unsigned char c) { return c == '"' || c == '\''; }

const unsigned char* find_byte(const unsigned char* text, unsigned char c) {
    return reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(text), c));
}

void print_record_line(const unsigned char* record) {
    std::fputs(reinterpret_cast<const char*>(record), stdout);
    std::fputs("\n", stdout);
}

// Skips n fields; nullptr when the record ends inside a quote or before the n-th ','.
const unsigned char* skip_fields(const unsigned char* p, int n) {
    for (int i = 0; i < n; ++i) {
        // A trailing comma makes later fields present but empty: in "a,b," fields 2 and 5 are both
        // empty, while "a,b" has no field 2.
        if (*p == 0) return p;  // the empty field at the end of the record
        if (is_quote(*p)) {
            // Jumping to the matching quote first keeps commas inside the quotes from ending the
            // field.
            p = find_byte(p + 1, *p);
            if (p == nullptr) return nullptr;
        }
        p = find_byte(p, ',');
        if (p == nullptr) return nullptr;
        ++p;
    }
    return p;
}

}  // namespace

void warn_missing_field(const unsigned char* record, int n) {
    std::printf("Warning field %d not present in the following record:\n", n + 1);
    print_record_line(record);
}

const unsigned char* locate_field(const unsigned char* record, int n, int* length) {
    const unsigned char* field = find_field(record, n, length);
    if (field == nullptr) warn_missing_field(record, n);
    return field;
}

const unsigned char* find_field(const unsigned char* record, int n, int* length) {
    const unsigned char* p = skip_fields(record, n);
    if (p == nullptr) {
        *length = 0;
        return nullptr;
    }
    const unsigned char* first = p;
    const unsigned char* stop;
    if (is_quote(*p)) {
        first = p + 1;
        stop = find_byte(first, *p);
    } else {
        stop = find_byte(first, ',');
    }
    *length = stop ? (int)(stop - first) : (int)std::strlen(reinterpret_cast<const char*>(first));
    return first;
}

void align_numeric_field(const unsigned char* field, int length, const unsigned char* record, int field_number,
                         unsigned char* aligned) {
    std::memset(aligned, '0', numeric_key_size);
    if (length > numeric_key_size) {
        std::printf("Field number %d too long for numeric compare in string:\n", field_number + 1);
        print_record_line(record);
    } else if (length > 0) {
        unsigned char* right = aligned + numeric_key_size - length;
        std::memcpy(right, field, (size_t)length);
        // The sign moves from beside the digits to the first character. For a field of 16
        // characters both are the same byte, so the '-' must be put back after this.
        if (right[0] == '-') right[0] = '0';
    }
    if (length > 0 && field[0] == '-') aligned[0] = '-';
}

}  // namespace morva
