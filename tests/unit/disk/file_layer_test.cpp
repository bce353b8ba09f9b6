// The file layer: the console name, open and create failures, short writes, failed reads
// and closes.
#include "disk/file_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fault_injection.h"
#include "platform/files.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(FileLayer, ColonNamesStandForTheConsole) {
    EXPECT_EQ(value_or_stop_run(open_or_fail(":")), -1);
    EXPECT_EQ(value_or_stop_run(create_or_fail(":X")), -1);
}

TEST(FileLayer, OpenAndCreateReturnHandles) {
    TempDir dir;
    std::string name = dir.file("F.DAT");
    int h = value_or_stop_run(create_or_fail(name.c_str()));
    EXPECT_GT(h, 0);
    stop_run_if_stopped(write_or_fail(h, "abc", 3, name.c_str()));
    file_close(h);
    h = value_or_stop_run(open_or_fail(name.c_str()));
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
    EXPECT_STOPS(status_of(open_or_fail(GetParam().name)), 4, GetParam().pattern);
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
    EXPECT_STOPS(status_of(create_or_fail("/nonexistent/dir/OUT.DAT")), 4,
                "^Unable to create /nonexistent/dir/OUT\\.DAT\\.  Processing Terminated\\.\n"
                "No such file or directory\n$");
}

TEST(FileLayer, ShortWriteIsReportedWithTheDeviceText) {
    EXPECT_EXIT(
        {
            int h = file_open_read("/dev/null").value();  // a handle that cannot be written
            stop_run_if_stopped(write_or_fail(h, "x", 1, logged_drive_text));
        },
        ::testing::ExitedWithCode(4), "^Output error on  logged drive  channel [0-9]+\\.\nBad file descriptor\n$");
}

}  // namespace

// Faults through the table of file operations: a failed read is no end of file, a failed
// close of a written file is a write failure, and every file is closed on exec.
class FileLayerFaults : public ::testing::Test {
protected:
    void TearDown() override { remove_fault(); }
    std::string with_bytes(const std::string& bytes) {
        std::string name = dir.file("F.DAT");
        write_file(name, bytes);
        return name;
    }
    TempDir dir;
};

TEST_F(FileLayerFaults, ReadsTellBytesEndAndFailureApart) {
    std::string name = with_bytes(std::string(100000, 'x'));
    int h = value_or_stop_run(open_or_fail(name.c_str()));
    std::string buffer(200000, 0);
    EXPECT_EQ(value_or_stop_run(read_or_fail(h, &buffer[0], 70000, name.c_str())), 70000);  // two pieces
    EXPECT_EQ(value_or_stop_run(read_or_fail(h, &buffer[0], 70000, name.c_str())), 30000);  // the end
    EXPECT_EQ(value_or_stop_run(read_or_fail(h, &buffer[0], 70000, name.c_str())), 0);
    file_close(h);

    h = value_or_stop_run(open_or_fail(name.c_str()));
    install_fault({FaultOperation::read, 2, FaultAction::fail});
    EXPECT_EQ(file_read_block(h, &buffer[0], 100000), -1);  // the second piece failed
    install_fault({FaultOperation::read, 1, FaultAction::fail});
    EXPECT_STOPS(status_of(read_or_fail(h, &buffer[0], 10, "C:F.DAT")), 4,
                "^Unable to read C:F.DAT.  Processing Terminated.\nInput/output error\n$");
    file_close(h);
}

TEST_F(FileLayerFaults, AFailedCloseOfAWrittenFileIsAWriteFailure) {
    std::string name = dir.file("OUT.DAT");
    int h = value_or_stop_run(create_or_fail(name.c_str()));
    stop_run_if_stopped(write_or_fail(h, "abc", 3, name.c_str()));
    install_fault({FaultOperation::close, 1, FaultAction::fail});
    std::string expected = "^Output error on C:OUT.DAT channel " + std::to_string(h) + ".\nInput/output error\n$";
    EXPECT_STOPS(status_of(close_or_fail(h, "C:OUT.DAT")), 4, expected);
    remove_fault();
    // The failed close let the handle go, as a close does whatever it returns.
    EXPECT_GOES_ON(close_or_fail(-1, ":"));  // the console has nothing to close
}

TEST_F(FileLayerFaults, AShortWriteAndAFailedSyncAreWriteFailures) {
    std::string name = dir.file("OUT.DAT");
    int h = value_or_stop_run(create_or_fail(name.c_str()));
    install_fault({FaultOperation::write, 1, FaultAction::short_write});
    std::string channel = std::to_string(h);
    EXPECT_STOPS(status_of(write_or_fail(h, "abcd", 4, " output drive ")), 4,
                "^Output error on  output drive  channel " + channel + ".\nNo space left on device\n$");
    install_fault({FaultOperation::sync, 1, FaultAction::fail});
    EXPECT_STOPS(status_of(sync_or_fail(h, " logged drive ")), 4,
                "^Output error on  logged drive  channel " + channel + ".\nInput/output error\n$");
    file_close(h);
}

// A fault counted from a later call: the writes before that call do not count, and the
// text form names both calls.
TEST_F(FileLayerFaults, AFaultCountedFromALaterCallSpringsOnlyAfterIt) {
    const struct {
        const char* text;
        bool valid;
    } texts[] = {{"write:2:fail@rename:1", true}, {"write:2:fail@rename", false}, {"write:2:fail@rename:0", false},
                 {"write:2:fail@:1", false},      {"write:2@rename:1", false},    {"write:2:fail@rename:1:after", false}};
    for (const auto& t : texts) {
        Fault fault;
        EXPECT_EQ(parse_fault(t.text, &fault), t.valid) << t.text;
    }
    Fault fault;
    ASSERT_TRUE(parse_fault("write:2:fail@rename:1", &fault));
    std::string name = dir.file("OUT.DAT");
    int h = value_or_stop_run(create_or_fail(name.c_str()));
    install_fault(fault);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(file_write(h, "a", 1), 1) << "before the rename, write " << k;
    EXPECT_TRUE(file_rename(name.c_str(), dir.file("NEW.DAT").c_str()).value());
    EXPECT_EQ(file_write(h, "b", 1), 1);
    EXPECT_EQ(file_write(h, "c", 1), -1);  // the second write after the rename
    EXPECT_EQ(fault_calls(FaultOperation::write), 5);
    file_close(h);
}

TEST_F(FileLayerFaults, EveryFileIsClosedOnExec) {
    std::string name = with_bytes("x");
    for (int h : {file_open_read(name.c_str()).value(), file_open_read_write(name.c_str()).value(), file_create(name.c_str()).value()}) {
        ASSERT_TRUE(handle_is_open(h));
        EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
        file_close(h);
    }
}
