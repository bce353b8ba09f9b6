// dBase II and III tables: detection, header accessors and field lookup by name.
#pragma once

namespace morva {

// Why a lookup by name found no key field.
enum class DbaseRefusal { none, not_found, memo_field };

struct DbaseField {
    int position;  // 1-based within the record (the deletion flag is 1); -1 when refused
    int length;
    char type;     // type code
    DbaseRefusal refusal;
};

// Sets dbase_kind (byte 0 of dbase_header) and fills the header image for a name holding ".DBF".
void detect_dbase_table(const char* name, unsigned char* dbase_header, unsigned char* dbase_work_buffer);

// True for 3, 0x83 and 0xF5.
bool is_dbase3_kind(unsigned kind);

// True for a dBase II table (2) or one of the dBase III family.
bool is_dbase_kind(unsigned kind);

int dbase2_record_length(const unsigned char* dbase_header);
int dbase3_record_length(const unsigned char* dbase_work_buffer);
// The header length L: the signed 16-bit value at bytes 8-9 of a dBase III header image.
int dbase3_header_length(const unsigned char* dbase_work_buffer);

// The lookups print nothing: a refused one says why in refusal (the dialogue tells the user).
DbaseField find_dbase2_field(const unsigned char* dbase_header, const char* name);
DbaseField find_dbase3_field(const unsigned char* dbase_work_buffer, const char* name);

}  // namespace morva
