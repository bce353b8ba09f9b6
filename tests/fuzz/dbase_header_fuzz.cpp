// dBase header detection and the field lookups by name: any file named *.DBF is either a
// plain file, a table with a usable header, or refused with its message.
#include <cctype>
#include <cstring>

#include "fuzz_support.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/dbase.h"

using namespace morva;

namespace {

// The name of a descriptor as the key dialogue hands it over: upper case, at most 11 bytes.
void descriptor_name(const unsigned char* descriptor, char* name) {
    int n = 0;
    while (n < 11 && descriptor[n] != 0) {
        name[n] = (char)std::toupper(descriptor[n]);
        ++n;
    }
    name[n] = 0;
}

void check_field(const DbaseField& field) {
    if (field.position == -1) return;
    if (field.position < 2) fuzz_fail("a field before the deletion flag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    write_fuzz_file("T.DBF", data, size);
    static Job job;  // a static, which the run below reaches; a fresh job for each input
    job = Job();
    static unsigned char work[dbase_work_buffer_size];
    std::memset(work, 0, sizeof work);
    if (!runs_to_end([] { return detect_dbase_table(job, "C:T.DBF", work); })) return 0;
    unsigned kind = job.dbase_kind();
    if (kind == 0) return 0;
    if (!is_dbase_kind(kind)) fuzz_fail("an unknown table kind");
    char name[12];
    if (kind == 2) {
        int record_length = dbase2_record_length(job.params.dbase_header);
        if (record_length < 1 || record_length > largest_record_length) fuzz_fail("a dBase II record length out of range");
        descriptor_name(job.params.dbase_header + 8, name);
        check_field(find_dbase2_field(job.params.dbase_header, name));
        check_field(find_dbase2_field(job.params.dbase_header, "NO SUCH"));
        return 0;
    }
    int length = dbase3_header_length(work);
    if (length < 33 || length > dbase_work_buffer_size || (size_t)length > size)
        fuzz_fail("a dBase III header length out of range");
    int record_length = dbase3_record_length(work);
    if (record_length < 1 || record_length > largest_record_length) fuzz_fail("a dBase III record length out of range");
    // The header ends right after the descriptors' end mark, or one byte later.
    if (work[length - 1] != 0x0D && work[length - 2] != 0x0D) fuzz_fail("a dBase III header not ended by its end mark");
    descriptor_name(work + 32, name);
    runs_to_end([&] { check_field(find_dbase3_field(work, name)); });
    runs_to_end([] { check_field(find_dbase3_field(work, "NO SUCH")); });
    return 0;
}
