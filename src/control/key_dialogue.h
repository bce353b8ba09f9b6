// The key-field dialogue: asks for the sort keys one field at a time, most significant
// first, fills key_table and key_count and binds each key to its compare routine.
#pragma once
#include "job/job.h"
#include "keys/dbase.h"
#include "platform/status.h"

namespace morva {

constexpr int max_key_fields = 31;

// The whole dialogue: the key table of the job.
Status ask_key_fields(Job& job, unsigned char* dbase_work_buffer);

// Asks where field field_number lies: a 1-based starting position (a field number for
// delimited records), or a field name of a dBase table. Returns 0..4096, 0 when the
// user is done. *length and *type stay 0 unless the answer fixes them: -1 for a
// delimited field, the field's length and type code for a dBase field chosen by name.
Result<int> ask_field_position(Job& job, const unsigned char* dbase_header, const unsigned char* dbase_work_buffer, int* length,
                               char* type, int field_number, int record_length);

// Looks a field of a dBase III table up by name; a refused lookup prints why and pauses
// (a dBase II lookup refuses silently).
DbaseField look_up_dbase3_field(Job& job, const unsigned char* dbase_work_buffer, const char* name);

// Asks the field type; returns its type code, or 0 after printing the type help.
Result<char> ask_field_type(Job& job);

}  // namespace morva
