// The memory a sort announces ("bytes will be used by sort") bounds what it takes: the
// peak resident memory of a run on an input larger than its share stays within the share
// and 16 MiB, with short lines (the most records, so the most slots and images, for the
// bytes) and with longer ones, on one thread and on several.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace {


// Lines of a 6-digit key and a number, padded to width bytes with their CR LF.
std::string lines_of(int64_t bytes, int width) {
    std::string all;
    all.reserve((size_t)bytes + 64);
    uint64_t state = 88172645463325252ull;
    for (int64_t k = 0; (int64_t)all.size() < bytes; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::string line = std::to_string(100000 + state % 900000) + std::to_string(k % 1000);
        line.resize((size_t)width - 2, '.');
        all += line + "\r\n";
    }
    return all;
}

TEST(MemoryBound, AnExternalSortStaysWithinItsShareAndSixteenMiB) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's own memory would count";
    struct Case {
        const char* what;
        int width;
        const char* threads;
    } cases[] = {
        {"12-byte lines, one thread", 12, "1"},
        {"12-byte lines, several threads", 12, "8"},
        {"60-byte lines, several threads", 60, "8"},
    };
    // 400,000,000 bytes at 10 percent: a share of 40,000,000 bytes, chunks of about 26.7 MB.
    const int64_t share = 40000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("IN.TXT"), lines_of(60000000, c.width));
        RunResult r = run_morva(dir, RunOptions({"-Q", "-U10", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "6", "C",
                                                 "A", "0"},
                                                "", {{"MORVA_MEMORY", "400000000"}, {"MORVA_THREADS", c.threads}}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("40000000 bytes will be used by sort."), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Pass 1."), std::string::npos) << "the input did not go through a merge";
        EXPECT_LE(r.peak_memory_kib * 1024, share + (int64_t(16) << 20))
            << "peak " << r.peak_memory_kib << " KiB for a share of " << share << " bytes";
    }
}

}  // namespace
