// dBase II and III tables: detection, header accessors and field lookup by name.
#pragma once
#include <cstdint>

#include "platform/status.h"

namespace morva {

struct Job;

// Why a lookup by name found no key field.
enum class DbaseRefusal { none, not_found, memo_field };

struct DbaseField {
    int position;  // 1-based within the record (the deletion flag is 1); -1 when refused
    int length;
    char type;     // type code
    DbaseRefusal refusal;
};

// Sets the job's dbase_kind (byte 0 of its dbase_header) and fills the header image for a
// name holding ".DBF"; a table it cannot open waits for the job's next reply (the pause).
Status detect_dbase_table(Job& job, const char* name, unsigned char* dbase_work_buffer);

// True for 3, 0x83 and 0xF5.
bool is_dbase3_kind(unsigned kind);

// True for a dBase II table (2) or one of the dBase III family.
bool is_dbase_kind(unsigned kind);

int dbase2_record_length(const unsigned char* dbase_header);
int dbase3_record_length(const unsigned char* dbase_work_buffer);
// The header length L: the signed 16-bit value at bytes 8-9 of a dBase III header image.
int dbase3_header_length(const unsigned char* dbase_work_buffer);

// A table whose header does not describe its file: "%s is a damaged dBase table: %s.\n"
// on standard error and exit code 4, before anything is written.
Status damaged_table(const char* name, const char* what);
// Refuses a dBase III header length below 33 or beyond the work buffer.
Status check_dbase3_header_length(const char* name, int length);
// Refuses a header read whole whose record length is not 1 to 4,096 or not what its fields
// take, or (dBase III family) whose length does not end right after its descriptors' end
// mark (or one byte later).
Status check_dbase_header(const char* name, unsigned kind, const unsigned char* header);

// The header's record count (bytes 1-2 of a dBase II header, 4-7 of a dBase III one), and
// where it lies. put_dbase_record_count writes records there, at most what the field holds.
int dbase_count_offset(unsigned kind);
int dbase_count_size(unsigned kind);
int64_t dbase_record_count(unsigned kind, const unsigned char* header);
void put_dbase_record_count(unsigned kind, unsigned char* header, int64_t records);

// The lookups print nothing: a refused one says why in refusal (the dialogue tells the user).
DbaseField find_dbase2_field(const unsigned char* dbase_header, const char* name);
DbaseField find_dbase3_field(const unsigned char* dbase_work_buffer, const char* name);

}  // namespace morva
