// Checks a sorted output given as one file or as its ranges in order:
//
//   morva_sbcheck [--fixed=N | --lines | --lf-lines] [--key=START:LENGTH:TYPE:SEQUENCE]...
//                 [--unique] [--sum-only] FILE...
//
// Reads the records of the files one after another (fixed records of N bytes, CR LF lines,
// or LF lines), and checks that each comes in the job's order after the one before it,
// across the files' boundaries too, by MORVA's own key comparison (keys as the dialogue
// takes them: 1-based start, length, type code, A or D). --unique: no two records in a row
// have equal keys. Prints the record count, the checksum of all records (the sum of each
// record's checksum: the same for any order of the same records) and the number of records
// whose keys equal the record's before. Exit code 1 when the order is broken, 2 on usage.
// --sum-only counts and sums without looking at the order (for the input).
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dist/record_frames.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "platform/files.h"

using namespace morva;

namespace {

int usage() {
    std::fputs("usage: morva_sbcheck [--fixed=N | --lines | --lf-lines] [--key=START:LENGTH:TYPE:SEQUENCE]... "
               "[--unique] [--sum-only] FILE...\n",
               stderr);
    return 2;
}

bool parse_key(const char* text, KeyField* key) {
    int start = 0, length = 0;
    char type = 0, sequence = 0;
    if (std::sscanf(text, "%d:%d:%c:%c", &start, &length, &type, &sequence) != 4) return false;
    if (start < 1 || length < 1 || length > 255 || (sequence != 'A' && sequence != 'D')) return false;
    std::memset(key, 0, sizeof *key);
    key->start = (int16_t)(start - 1);
    key->length = (uint8_t)length;
    key->type = type;
    key->sequence = (int16_t)(sequence == 'A' ? -1 : 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Job job;  // the block starts cleared
    SortParameters& block = job.params;
    block.record_length = 0;
    bool unique = false, sum_only = false;
    int keys = 0;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--fixed=", 8) == 0) {
            block.record_length = (int16_t)std::atoi(a + 8);
            if (block.record_length < 1 || block.record_length > largest_record_length) return usage();
        } else if (std::strcmp(a, "--lines") == 0) {
            block.record_length = 0;
        } else if (std::strcmp(a, "--lf-lines") == 0) {
            block.record_length = 0;
            block.options |= option_lf_lines;
        } else if (std::strncmp(a, "--key=", 6) == 0) {
            if (keys >= 31 || !parse_key(a + 6, &block.key_table[keys])) return usage();
            ++keys;
        } else if (std::strcmp(a, "--unique") == 0) {
            unique = true;
        } else if (std::strcmp(a, "--sum-only") == 0) {
            sum_only = true;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    block.key_count = (int8_t)(keys + 1);
    const Comparator comparator(block);
    int64_t records = 0, equal = 0;
    uint64_t checksum = 0;
    std::vector<unsigned char> last;
    bool have_last = false, in_order = true;
    for (; i < argc; ++i) {
        int handle = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (handle < 0) {
            std::perror(argv[i]);
            return 2;
        }
        InputLayout layout = layout_of_file(job, handle, argv[i]);
        if (layout.unreadable) {
            std::perror(argv[i]);
            return 2;
        }
        RecordScanner scanner(handle, layout, 0, layout.data_end);
        FramedRecord record;
        int64_t in_file = 0;
        while (scanner.next(record)) {
            checksum += record_checksum(record.bytes, (size_t)record.text_length);
            size_t size = layout.shape == RecordShape::fixed ? (size_t)record.length : (size_t)record.text_length + 1;
            if (!sum_only && have_last) {
                int order = comparator.compare(last.data(), record.image);
                if (order == 0) ++equal;
                if (in_order && (order < 0 || (order == 0 && unique))) {
                    std::printf("out of order: record %" PRId64 " of %s\n", in_file + 1, argv[i]);
                    in_order = false;
                }
            }
            last.assign(record.image, record.image + size);
            have_last = true;
            ++records;
            ++in_file;
        }
        if (!scanner.status().is_ok()) {
            std::fprintf(stderr, "%s: %s", argv[i], scanner.status().message().c_str());
            return 2;
        }
        if (scanner.left_out() > 0) std::printf("%s: %" PRId64 " bytes after the last record\n", argv[i], scanner.left_out());
        close(handle);
    }
    std::printf("records %" PRId64 "\nchecksum %016" PRIx64 "\n", records, checksum);
    if (!sum_only) std::printf("equal keys %" PRId64 "\n%s\n", equal, in_order ? "order ok" : "order broken");
    return in_order ? 0 : 1;
}
