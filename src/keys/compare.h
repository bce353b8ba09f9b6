// Key comparison: the only ordering decision of the sorts and the merge.
#pragma once
#include "keys/key_types.h"

namespace morva {

// +1 when record a must come first, -1 when it must come after b, 0 when all keys are equal.
// A fixed-length record is its record_length bytes; a line record is its text and a NUL.
int compare_records(const unsigned char* a, const unsigned char* b);

// Binds every key_table entry 0 .. key_count - 1 to its compare routine by its type code,
// and decides which keys may pass the end of a record of the job's record_length.
// Runs again by itself when compare_records meets another record_length or key_count.
void bind_key_compares();

// Binds again when record_length or key_count changed since the last binding.
void refresh_key_binding();

// The bytes the routine of key k examines in record (positional branch): the record's own
// bytes when the key lies inside it, else a copy (room for 256 bytes) in which the bytes
// past the record's end are NUL. Needs a current binding.
const unsigned char* key_field_in_record(const unsigned char* record, int k, unsigned char* copy);

// compare_records for two records known equal on keys 0 .. key - 1. Needs a current
// binding.
int compare_records_from(const unsigned char* a, const unsigned char* b, int key);

constexpr int key_table_size = 32;

// The routine bound to each key_table entry (the compare slot in the block stays 0).
extern CompareRoutine key_compares[key_table_size];

// The routine a type code binds ('X', 'Y', 'Z': the installed user routines).
CompareRoutine compare_routine_for(char type);

// Forgets the binding and the installed user routines (the state at program start).
void reset_key_compares();

// The user-defined types X, Y and Z: 0 for every pair until a site installs its own.
int user_compare_x(const unsigned char* x, const unsigned char* y, int length);
int user_compare_y(const unsigned char* x, const unsigned char* y, int length);
int user_compare_z(const unsigned char* x, const unsigned char* y, int length);

// Installs a site's routine for type 'X', 'Y' or 'Z' (nullptr restores the default).
// Takes effect at the next bind_key_compares.
void install_user_compare(char type, CompareRoutine routine);

}  // namespace morva
