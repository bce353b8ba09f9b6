#include "disk/table_header.h"

#include "disk/console_io.h"
#include "job/parameters.h"
#include "keys/dbase.h"

namespace morva {

void write_table_header(int channel, const unsigned char* dbase3_header, int length, const char* name) {
    unsigned kind = dbase_kind();
    const unsigned char* header = nullptr;
    if (kind == 2) {
        header = params.dbase_header;
        length = dbase2_header_size;
    } else if (is_dbase3_kind(kind)) {
        header = dbase3_header;
    }
    if (header == nullptr || length <= 0) return;
    write_to_channel(channel, header, length, name);
}

}  // namespace morva
