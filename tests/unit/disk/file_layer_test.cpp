// The file layer: the console name, open and create failures, short writes.
#include "disk/file_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "test_support.h"

namespace {

TEST(FileLayer, ColonNamesStandForTheConsole) {
    EXPECT_EQ(open_or_fail(":"), -1);
    EXPECT_EQ(create_or_fail(":X"), -1);
}

TEST(FileLayer, OpenAndCreateReturnHandles) {
    TempDir dir;
    std::string name = dir.file("F.DAT");
    int h = create_or_fail(name.c_str());
    EXPECT_GT(h, 0);
    write_or_fail(h, "abc", 3, name.c_str());
    file_close(h);
    h = open_or_fail(name.c_str());
    EXPECT_GT(h, 0);
    char buffer[4] = {0};
    EXPECT_EQ(file_read(h, buffer, 3), 3);
    EXPECT_STREQ(buffer, "abc");
    file_close(h);
}

struct OpenFailureCase {
    const char* name;      // what is opened
    const char* pattern;   // the whole of standard error
};

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, NamesTheFileAndTheModeAndEndsWithCodeFour) {
    EXPECT_EXIT(open_or_fail(GetParam().name), ::testing::ExitedWithCode(4), GetParam().pattern);
}

INSTANTIATE_TEST_SUITE_P(
    FileLayer, OpenFailure,
    ::testing::Values(OpenFailureCase{"/nonexistent/IN.DAT",
                                      "^Unable to open /nonexistent/IN\\.DAT mode 32768\\.  Processing Terminated\\.\n"
                                      "No such file or directory\n$"},
                      // A directory is no input: it fails at the open, not at the first read.
                      OpenFailureCase{"/tmp", "^Unable to open /tmp mode 32768\\.  Processing Terminated\\.\n"
                                              "Is a directory\n$"}));

TEST(FileLayer, CreateFailureNamesTheFile) {
    EXPECT_EXIT(create_or_fail("/nonexistent/dir/OUT.DAT"), ::testing::ExitedWithCode(4),
                "^Unable to create /nonexistent/dir/OUT\\.DAT\\.  Processing Terminated\\.\n"
                "No such file or directory\n$");
}

TEST(FileLayer, ShortWriteIsReportedWithTheDeviceText) {
    EXPECT_EXIT(
        {
            int h = file_open_read("/dev/null");  // a handle that cannot be written
            write_or_fail(h, "x", 1, logged_drive_text);
        },
        ::testing::ExitedWithCode(4), "^Output error on  logged drive  channel [0-9]+\\.\nBad file descriptor\n$");
}

}  // namespace
