// morva-sort -o over an existing file writes a new file owned by whoever runs it: it keeps
// the old file's mode, but not another owner's set-user and set-group bits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

TEST(PipeSortOutputOwner, AnotherOwnersSetIdBitsAreNotKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the output another owner";
    const struct {
        uid_t owner;
        mode_t mode_after;
    } cases[] = {{65534, 0755}, {0, 04755}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string out = dir.file("out");
        write_file(out, "b\na\n");
        ASSERT_EQ(chown(out.c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(out.c_str(), 04755), 0);
        RunResult r = run_program(dir, {MORVA_SORT_BINARY, out, "-o", out}, RunOptions({}, "", {{"LC_ALL", "C"}}));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(out), "a\nb\n");
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode_after) << c.owner;
    }
}

}  // namespace
