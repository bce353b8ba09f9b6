// Reading a large block on several threads: the block holds the file's bytes in order, the
// position follows them, the file's end is no failure and a failed piece is.
#include "platform/wide_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fault_injection.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "status_checks.h"
#include "test_pool.h"
#include "test_support.h"

using namespace morva;

namespace {

// Bytes that tell every 4-byte position apart, so a piece read into the wrong place shows.
std::string numbered_bytes(size_t size) {
    std::string bytes(size, 0);
    // Each group of four bytes holds its own offset, low byte first, with each byte XORed by its
    // place in the group. At 66048 (hex 10200) the bytes are 0, 2^1=3, 1^2=3 and 0^3=3.
    for (size_t at = 0; at < size; ++at) bytes[at] = (char)((at >> ((at & 3) * 8)) ^ (at & 3));
    return bytes;
}

class WideRead : public ::testing::Test {
protected:
    // A fixed count keeps the test from depending on the machine's cores; it takes effect only
    // once it is read in.
    void SetUp() override { setenv("MORVA_THREADS", "5", 1); read_worker_threads(); }
    void TearDown() override {
        remove_fault();
        unsetenv("MORVA_THREADS");
        read_worker_threads();
    }
    TempDir dir;
};

TEST_F(WideRead, BlocksHoldTheFileInOrderAndThePositionFollows) {
    struct Case {
        const char* what;
        int size, skip, want;
    };
    const Case cases[] = {
        {"a block within the file", (40 << 20) + 12345, 0, 32 << 20},
        {"a block after the file's first bytes", (40 << 20) + 12345, 777, (24 << 20) + 3},
        {"a block the file's end cuts short", (20 << 20) + 7, 5, 32 << 20},
        {"a block under the wide size, read on this thread", 100000, 0, 90000},
    };
    for (const Case& c : cases) {
        const std::string bytes = numbered_bytes((size_t)c.size);
        const std::string name = dir.file("F.DAT");
        write_file(name, bytes);
        int h = file_open_read(name.c_str()).value();
        ASSERT_GE(h, 0);
        std::string start((size_t)c.skip, 0);
        // An ordinary read moves the position to skip, so the wide read has to start from there
        // and not from the file's beginning.
        ASSERT_EQ(file_read(h, &start[0], c.skip), c.skip);
        std::string block((size_t)c.want, 0);
        // In the third case 20 MiB + 7 bytes less the 5 skipped leaves 20 MiB + 2, fewer than the
        // 32 MiB wanted, so the short count is expected.
        const int expected = c.size - c.skip < c.want ? c.size - c.skip : c.want;
        EXPECT_EQ(value_of(read_wide_or_fail(test_pool(), h, &block[0], c.want, "C:F.DAT")), expected) << c.what;
        EXPECT_TRUE(block.compare(0, (size_t)expected, bytes, (size_t)c.skip, (size_t)expected) == 0) << c.what;
        // The next read goes on where the block ended.
        std::string rest((size_t)c.size, 0);
        // Asks for more than can be left, so the count shows exactly where the position stood;
        // after the block cut short by the file's end it is 0.
        EXPECT_EQ(value_of(read_or_fail(h, &rest[0], c.size, "C:F.DAT")), c.size - c.skip - expected) << c.what;
        EXPECT_TRUE(rest.compare(0, (size_t)(c.size - c.skip - expected), bytes, (size_t)(c.skip + expected),
                                 std::string::npos) == 0)
            << c.what;
        file_close(h);
    }
}

TEST_F(WideRead, APipeIsReadOnThisThread) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "twelve bytes", 12), 12);
    // Closed before the read: with a write end still open, the reader would wait for more bytes
    // and never see the end.
    close(ends[1]);
    std::string block(32 << 20, 0);
    // A pipe has no offsets at which several threads could read their pieces, and the 12 bytes
    // before its end are a short read, not a failure.
    EXPECT_EQ(value_of(read_wide_or_fail(test_pool(), ends[0], &block[0], 32 << 20, "C:P")), 12);
    EXPECT_EQ(block.substr(0, 12), "twelve bytes");
    close(ends[0]);
}

TEST_F(WideRead, AFailedPieceEndsTheRun) {
    const std::string name = dir.file("F.DAT");
    write_file(name, numbered_bytes(40 << 20));
    int h = file_open_read(name.c_str()).value();
    ASSERT_GE(h, 0);
    std::string block(32 << 20, 0);
    // The third read call fails, so this block must take at least three; one failed piece makes
    // the whole read a stop, even if others succeeded.
    install_fault({FaultOperation::read, 3, FaultAction::fail});
    EXPECT_STOPS(status_of(read_wide_or_fail(test_pool(), h, &block[0], 32 << 20, "C:F.DAT")), 4,
                "^Unable to read C:F.DAT.  Processing Terminated.\nInput/output error\n$");
    file_close(h);
}

}  // namespace
