// Delimited records: fields separated by ',', a field may be quoted with '"' or '\''.
#pragma once

namespace morva {

// Field n (0-based) of a delimited record text (ended by NUL): its first character, with
// its length in *length. A record without field n draws the warning on standard output
// and gives nullptr with length 0. Fields past a record's end are present and empty.
const unsigned char* locate_field(const unsigned char* record, int n, int* length);

// The warning for a record without field n (0-based): it names the field as the user
// numbers it (n + 1), then shows the record.
void warn_missing_field(const unsigned char* record, int n);

// As locate_field, without the warning: nullptr (length 0) when the record has no field n.
const unsigned char* find_field(const unsigned char* record, int n, int* length);

// Lines an ASCII numeric field up at the right of 16 characters for comparing it with a
// field of another length ("-5" -> "-000000000000005"). A field of more than 16 characters
// draws its message (with the field as the user numbers it, field_number + 1, and the
// record) and counts as zero.
void align_numeric_field(const unsigned char* field, int length, const unsigned char* record, int field_number,
                         unsigned char* aligned);

}  // namespace morva
