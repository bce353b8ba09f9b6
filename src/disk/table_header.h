// The header of a dBase table in front of a sorted or merged output.
#pragma once

namespace morva {

// Writes the header the output of the job's table begins with: the dBase II header of the
// block, or for the dBase III family length bytes of dbase3_header (nothing when it is
// nullptr or length <= 0). Nothing for other inputs. name: the file a failure reports.
void write_table_header(int channel, const unsigned char* dbase3_header, int length, const char* name);

}  // namespace morva
