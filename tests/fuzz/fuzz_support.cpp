/*
 * Gives the fuzz targets a contained place to run and the checks they share. fuzz_setup has to
 * come first: it makes a run's end throw, moves to a temporary directory, where write_fuzz_file
 * then puts its files, and notes the lowest free descriptor for close_stray_files.
 * check_record_order compares records pairwise, then tests their key prefix images against those
 * results; a broken property ends in fuzz_fail, which aborts.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "platform/process.h"

using namespace morva;

namespace {

int first_free_descriptor = 3;

[[noreturn]] void throw_run_end(int code) { throw RunEnded{code}; }

}  // namespace

void fuzz_setup() {
    static bool done = false;
    if (done) return;
    done = true;
    set_run_end_hook(throw_run_end);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) fuzz_fail("no /dev/null for standard input");
    char pattern[] = "/tmp/morva-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr || chdir(dir) != 0) fuzz_fail("no working directory");
    // open returns the lowest free number, so this probe shows where the descriptors of a run
    // begin.
    int probe = open("/dev/null", O_RDONLY);
    if (probe >= 0) {
        first_free_descriptor = probe;
        close(probe);
    }
}

void write_fuzz_file(const char* name, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) fuzz_fail("cannot write a file of the working directory");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) fuzz_fail("short write of a fuzz file");
    std::fclose(file);
}

void close_stray_files() {
    // Numbers that aren't open just make close fail, which does no harm.
    for (int fd = first_free_descriptor; fd < first_free_descriptor + 64; ++fd) close(fd);
}

void fuzz_fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

void check_record_order(const Comparator& comparator, const unsigned char* const* records, int count, bool transitive) {
    int order[8][8];
    // The tables hold 8 records, so those past the eighth are left out.
    if (count > 8) count = 8;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) order[i][j] = comparator.compare(records[i], records[j]);
    for (int i = 0; i < count; ++i) {
        if (order[i][i] != 0) fuzz_fail("a record compares unequal to itself");
        for (int j = 0; j < count; ++j)
            if (order[i][j] != -order[j][i]) fuzz_fail("the two orders of a pair disagree");
    }
    if (transitive)
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
                for (int k = 0; k < count; ++k)
                    if (order[i][j] >= 0 && order[j][k] >= 0 && order[i][k] < 0) fuzz_fail("the order is not transitive");

    KeyPrefixPlan plan = plan_key_prefixes(comparator);
    if (!plan.usable) return;
    uint64_t images[8];
    bool imaged[8];
    // When a record needs the bytes form, the plan switches and the images start again from record
    // 0, because images of two forms can't be compared. A second request is a failure, so two
    // rounds are enough.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool switched = false;
        for (int i = 0; i < count; ++i) {
            KeyPrefixResult result = key_prefix(plan, records[i], &images[i]);
            if (result == KeyPrefixResult::needs_bytes) {
                if (plan.numerals == NumeralImage::bytes) fuzz_fail("the bytes form asked for the bytes form");
                plan.numerals = NumeralImage::bytes;
                switched = true;
                break;
            }
            imaged[i] = result == KeyPrefixResult::ready;
        }
        if (!switched) break;
    }
    const bool settled = key_prefixes_settle_ties(plan);
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            if (!imaged[i] || !imaged[j]) continue;
            if (images[i] != images[j]) {
                // compare gives 1 when its first record sorts first: images 5 and 9 must go with
                // an order of 1, and 9 and 5 with -1.
                if (order[i][j] != (images[i] < images[j] ? 1 : -1)) fuzz_fail("key prefix images order a pair wrongly");
            } else if (settled && order[i][j] != 0) {
                fuzz_fail("equal images settle a tie of unequal records");
            }
        }
    }
}
