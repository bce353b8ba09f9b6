// The header of a dBase table in front of a sorted or merged output.
#pragma once
#include <cstdint>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// Writes the header the output of the job's table begins with: the dBase II header of the
// block, or for the dBase III family length bytes of dbase3_header (nothing when it is
// nullptr or length <= 0), with `records` as its record count (the images themselves are
// left as they are). Nothing for other inputs. name: the file a failure reports.
Status write_table_header(Job& job, int channel, const unsigned char* dbase3_header, int length,
                          int64_t records, const char* name);

// When the records written differ from the count the header was written with (a unique
// job leaves some out), puts the written count into the header's count field in place.
// Called with the file complete; the position is left at its end. Nothing for the console
// (it was given the header already) or other inputs.
Status correct_table_count(const Job& job, int channel, int64_t header_records, int64_t written,
                           const char* name);

}  // namespace morva
