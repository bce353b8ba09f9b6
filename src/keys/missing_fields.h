// Key fields missing from delimited records. A record is checked once, as it enters the
// job (a sort's loading, a merge job's output), not at each comparison: the first records
// that lack a key field are shown with the warning, the rest only counted, and one line at
// the end of the run gives each field's count.
#pragma once

#include "job/job.h"

namespace morva {

// How many records are shown with the warning before the rest are only counted.
constexpr int shown_missing_field_records = 10;

// What check_key_fields finds in a delimited record (bits).
constexpr unsigned key_field_missing = 1;     // it lacks a key field
constexpr unsigned numeral_too_long = 2;      // a numeric key field of more than 16 characters,
                                              // whose comparisons may print
// The findings of record (a text ended by NUL) for the job's key fields; prints nothing.
unsigned check_key_fields(const Job& job, const unsigned char* record);

// For a job of delimited records: warns about (or counts) record, a text ended by NUL,
// when it lacks one of the key fields; a record is warned about once, for its first
// missing key field. The counts are the job's missing_fields.
void note_missing_key_fields(Job& job, const unsigned char* record);

// When records beyond the shown ones lacked a field: one line per such key field on
// standard output, "Warning field N not present in COUNT records.".
void report_missing_key_fields(const Job& job);

}  // namespace morva
