// Placeholder until the dBase tables land.
#include "keys/dbase.h"

#include "control/parameters.h"

void detect_dbase_table(const char*, unsigned char* dbase_header, unsigned char*) { dbase_header[0] = 0; }
bool is_dbase3_kind(unsigned kind) { return kind == 3 || kind == 0x83 || kind == 0xF5; }
int dbase2_record_length(const unsigned char* h) { return (short)(h[6] | (h[7] << 8)); }
int dbase3_record_length(const unsigned char* b) { return (short)(b[10] | (b[11] << 8)); }
DbaseField find_dbase2_field(const unsigned char*, const char*) { return {-1, 0, 0}; }
DbaseField find_dbase3_field(const unsigned char*, const char*) { return {-1, 0, 0}; }
