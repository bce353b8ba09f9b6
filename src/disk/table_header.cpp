/*
 * Puts a dBase header in front of an output and, once the records are written, corrects its count
 * in place. Both functions build the bytes in a local image, so the job's stored header is not
 * changed. The correction relies on the header lying at the start of the file.
 */
#include "disk/table_header.h"

#include <cstring>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "job/parameters.h"
#include "keys/dbase.h"
#include "platform/files.h"

namespace morva {

Status write_table_header(Job& job, int channel, const unsigned char* dbase3_header, int length,
                          int64_t records, const char* name) {
    unsigned kind = job.dbase_kind();
    const unsigned char* header = nullptr;
    if (kind == 2) {
        header = job.params.dbase_header;
        length = dbase2_header_size;
    } else if (is_dbase3_kind(kind)) {
        header = dbase3_header;
    }
    // A length above the buffer size would overrun image; such a header is left out and the call
    // still succeeds.
    if (header == nullptr || length <= 0 || length > dbase_work_buffer_size) return Status::ok();
    // The block's image is saved as it was read: the output's count goes into a copy.
    unsigned char image[dbase_work_buffer_size];
    std::memcpy(image, header, (size_t)length);
    put_dbase_record_count(kind, image, records);
    return write_to_channel(job, channel, image, length, name);
}

Status correct_table_count(const Job& job, int channel, int64_t header_records, int64_t written,
                           const char* name) {
    unsigned kind = job.dbase_kind();
    if (written == header_records || channel == -1 || !is_dbase_kind(kind)) return Status::ok();
    // The image stands for the header's first bytes, so the count is taken from the same offset it
    // has in the file.
    unsigned char image[8] = {};
    put_dbase_record_count(kind, image, written);
    const int offset = dbase_count_offset(kind);
    // The end is found before seeking back, so that the position can be restored after the count
    // is written.
    const int64_t end = file_seek_end(channel);
    if (end < 0 || !file_seek(channel, offset)) return write_failure(channel, name);
    MORVA_RETURN_IF_STOPPED(write_or_fail(channel, image + offset, dbase_count_size(kind), name));
    if (!file_seek(channel, end)) return write_failure(channel, name);
    return Status::ok();
}

}  // namespace morva
