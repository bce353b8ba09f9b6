// A look-up that fails with an I/O error while the run holds a file it made: the stop comes
// back up through the routine that made the file, which drops it, so that the run ends
// with the message and exit code 4 and leaves nothing of its own; run again without the
// fault, the job gives its output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(LookUpStops, AStreamsCopyWhoseDrivesSpaceCannotBeHadIsDropped) {
    const std::string lines = "delta\nalpha\ncharlie\nbravo\n";
    const std::vector<std::string> args{"S", "C", "C", "/dev/stdin", "OUT.TXT", "V", "1", "6", "C", "A", "0"};
    TempDir dir;
    RunOptions options(args, lines);
    options.timeout_seconds = 60;
    // The first free space asked for is that of the drive the copy is made on.
    RunResult stopped = run_faulty_morva(dir, options, "statvfs:1:fail");
    EXPECT_EQ(stopped.exit_code, 4) << stopped.err;
    const std::string tail = "Unable to look up " + dir.path() + ".  Processing Terminated.\nInput/output error\n";
    ASSERT_GE(stopped.err.size(), tail.size()) << stopped.err;
    EXPECT_EQ(stopped.err.substr(stopped.err.size() - tail.size()), tail);
    EXPECT_TRUE(stopped.files.empty()) << stopped.files.begin()->first;

    RunResult again = run_morva(dir, options);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    ASSERT_EQ(again.files.count("OUT.TXT"), 1u);
    EXPECT_EQ(again.files.at("OUT.TXT"), "alpha\nbravo\ncharlie\ndelta\n");
    EXPECT_EQ(again.files.size(), 1u);
}

}  // namespace
