// The load check of "SORTPARM.DAT" (and "db3parm.dat"): any file either ends the run with
// its message or gives a block the program can run, whose keys then order records soundly.
// A block it accepts is encoded again to the very bytes it was read from.
// Input: the 10,532 bytes of the block (shorter is a short file), then db3parm.dat.
#include <cstring>
#include <vector>

#include "disk/parameter_file.h"
#include "fuzz_support.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "merge/merge_passes.h"

using namespace morva;

namespace {

bool is_drive_letter(char c) { return c >= 'A' && c <= 'Z'; }

bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

void check_runnable_block(const SortParameters& saved) {
    if (std::strchr("sqhm", saved.method) == nullptr) fuzz_fail("a method outside s, q, h, m passed");
    if (saved.mode != 'S' && saved.mode != 'M') fuzz_fail("a mode outside S and M passed");
    if (!is_drive_letter(saved.level1_drive) || !is_drive_letter(saved.level2_drive))
        fuzz_fail("a merge drive outside A to Z passed");
    if (!is_drive_letter(saved.input_drive) && !(saved.input_drive == ':' && saved.input_name[0] == ':'))
        fuzz_fail("an input drive outside A to Z passed");
    if (saved.key_count < 1 || saved.key_count > 32) fuzz_fail("a key count out of range passed");
    for (int k = 0; k < saved.key_count - 1; ++k)
        if (saved.key_table[k].sequence != -1 && saved.key_table[k].sequence != 1)
            fuzz_fail("a key that is neither ascending nor descending passed");
    if (saved.string_count < 0 || saved.string_count > max_strings) fuzz_fail("a string count out of range passed");
    if (saved.work_file_count < 0 || saved.work_file_count > 9) fuzz_fail("a work file count out of range passed");
    if (saved.input_level != 1 && saved.input_level != 10) fuzz_fail("an input level out of range passed");
    for (int slot = 1; slot < 19; ++slot)
        if (!terminated(saved.file_names[slot].name(), file_name_size)) fuzz_fail("an unterminated name passed");
    if (!terminated(saved.input_name, file_name_size) || !terminated(saved.output_name, file_name_size))
        fuzz_fail("an unterminated name passed");
    if (!terminated(saved.saved_replies + 1, sizeof saved.saved_replies - 1))
        fuzz_fail("unterminated saved replies passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    size_t block = size < (size_t)parameter_block_size ? size : (size_t)parameter_block_size;
    write_fuzz_file("SORTPARM.DAT", data, block);
    write_fuzz_file("db3parm.dat", data + block, size - block);
    static unsigned char work[dbase_work_buffer_size];
    reset_user_compares();
    Job job;
    const SortParameters& saved = job.params;
    if (!runs_to_end([&job] { return load_parameters(job, work); })) return 0;
    if (block == (size_t)parameter_block_size) {
        unsigned char again[parameter_block_size];
        encode_parameters(saved, again);
        if (std::memcmp(again, data, block) != 0) fuzz_fail("a block read and saved again differs from the file");
    }
    if (saved.method == 0) return 0;
    check_runnable_block(saved);
    if (is_dbase3_kind(job.dbase_kind()) && dbase3_header_length(work) != saved.dbase_header_length)
        fuzz_fail("a db3parm.dat of another length passed");

    // What a resumed job does with the block: bind its keys, order records, plan a pass.
    const Comparator comparator(saved);
    const size_t room = 40000;  // any record length of the block, a key past it, the guard
    std::vector<unsigned char> a(room, 0), b(room, 0), c(room, 0);
    std::memcpy(a.data(), data + 4108, block > 4108 ? (block - 4108 < 4000 ? block - 4108 : 4000) : 0);
    std::memcpy(b.data(), data + 5013, block > 5013 ? (block - 5013 < 4000 ? block - 5013 : 4000) : 0);
    std::memcpy(c.data(), data, block < 4000 ? block : 4000);
    const unsigned char* records[] = {a.data(), b.data(), c.data()};
    check_record_order(comparator, records, 3, false);
    PassPlan plan = plan_pass(saved.string_count, saved.work_file_count, saved.run_table);
    if (plan.files < 0 || plan.files > 9) fuzz_fail("a pass of more than nine files");
    return 0;
}
