// The run driver through the real binary: flags, banner, resuming and exit codes.
#include <gtest/gtest.h>

#include "test_support.h"

TEST(RunDriver, InvalidFlagLineComesBeforeTheLineFeeds) {
    TempDir dir;
    RunResult r = run_morva(dir, RunOptions({"-x", "-q", "X"}));
    EXPECT_EQ(r.out.rfind("-x -- invalid flag\n" + banner_text(), 0), 0u) << r.out;
}

TEST(RunDriver, ResumeWithoutParameterFileReportsTheOpen) {
    TempDir dir;
    RunResult r = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, banner_text());
    EXPECT_EQ(r.err, "Unable to open sortparm.dat mode 32768.  Processing Terminated.\nNo such file or directory\n");
}
