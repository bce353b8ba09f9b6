// A look-up of a name that fails with an I/O error comes back from each routine that looks
// names up as its stop (the message naming what was looked up, exit code 4, on standard
// error), where the run would otherwise take the file for missing or for another; the
// process goes on, and the same routine answers again once the call succeeds.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fault_injection.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/status.h"
#include "test_support.h"

using namespace morva;

namespace {

// Makes one system call at a time fail, checks that the routine under test returns the stop for
// it, then runs the same routine again without the fault. The fixture gives each test its own
// directory holding DATA.TXT and a link to it, and makes it the current directory so that bare
// names work. In the first test each table row names the call to fail and a lambda that brings the
// routine's result down to a Status. The second test plants no fault and checks the values for
// names that are missing, linked or spelled in another case.
class LookUpStops : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("DATA.TXT"), "some bytes\r\n");
        // The target is relative, so the link leads to DATA.TXT beside it wherever the temporary
        // directory lies.
        ASSERT_EQ(symlink("DATA.TXT", dir.file("LINK.TXT").c_str()), 0);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        char buffer[PATH_MAX];
        // Asked of the system rather than taken from dir.path(): if a part of the temporary path
        // is a link, getcwd gives the resolved spelling, and the expected messages and paths are
        // built from that.
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        here = buffer;
    }
    void TearDown() override {
        remove_fault();
        // The current directory belongs to the whole process, so it must leave the test's
        // directory before the next test runs.
        ASSERT_EQ(chdir("/"), 0);
    }
    TempDir dir;
    std::string here;  // the directory as the system spells it
};

// Results of different value types become one Status, so that all the rows fit the same
// std::function.
template <typename T>
Status status_of(const Result<T>& result) {
    return result.status();
}

// The stop of an open, the handle it gave closed.
Status closed(const Result<int>& handle) {
    // A result without a stop may still hold no open handle, such as -1 for a missing file, so
    // both are checked. The run without the fault really opens files, and these would otherwise
    // stay open.
    if (handle.is_ok() && handle_is_open(handle.value())) file_close(handle.value());
    return handle.status();
}

// The call number picks the look-up within a routine: for own_file_state("DATA.TXT") the first
// lstat looks for the exact name and the second asks for the file's status. The name data.txt is
// not in the directory as spelled, so the routine goes on to opendir, and the stop then names the
// directory instead of the file.
TEST_F(LookUpStops, EachRoutineReturnsTheStopOfTheLookUpThatFailed) {
    const struct {
        const char* what;
        FaultOperation operation;
        // Counted from 1 among the calls of this operation after the fault is installed.
        long call;
        const char* looked_up;  // what the message names; a leading "@" stands for the directory
        // Run twice for each row, first with the fault and then without, so the second run may
        // leave files such as NEW.DAT for later rows.
        std::function<Status()> use;
    } cases[] = {
        {"own file, the exact name", FaultOperation::lstat, 1, "@/DATA.TXT",
         [] { return status_of(own_file_state("DATA.TXT")); }},
        {"own file, its status", FaultOperation::lstat, 2, "@/DATA.TXT",
         [] { return status_of(own_file_state("DATA.TXT")); }},
        {"own file, the case-blind match", FaultOperation::opendir, 1, "@",
         [] { return status_of(own_file_state("data.txt")); }},
        {"own file, the current directory", FaultOperation::getcwd, 1, "the current directory",
         [] { return status_of(own_file_state("DATA.TXT")); }},
        {"own file's open", FaultOperation::lstat, 1, "@/DATA.TXT",
         [] { return closed(file_open_read_own("DATA.TXT")); }},
        {"own file's open for writing", FaultOperation::opendir, 1, "@",
         [] { return closed(file_open_read_write_own("data.txt")); }},
        {"own file's create, the leftover's status", FaultOperation::lstat, 2, "@/NEW.DAT",
         [] { return closed(file_create_own("NEW.DAT")); }},
        {"the temporary output's mode", FaultOperation::stat, 1, "@/DATA.TXT",
         [] { return closed(file_create_exclusive("NEW.TMP", "DATA.TXT")); }},
        {"the file a link to the output leads to", FaultOperation::realpath, 1, "@/LINK.TXT",
         [] { return status_of(file_replace("FROM.TMP", "LINK.TXT")); }},
        {"rename", FaultOperation::lstat, 1, "@/NONE.TMP", [] { return status_of(file_rename("NONE.TMP", "OTHER.TMP")); }},
        {"a stream's open", FaultOperation::lstat, 1, "@/DATA.TXT", [] {
             // These only receive what the open hands back; the row looks at the stop alone.
             bool no_writer = false;
             char first[8];
             int got = 0;
             return closed(file_open_stream("DATA.TXT", 0, &no_writer, first, sizeof first, &got));
         }},
        {"file kind", FaultOperation::stat, 1, "@/DATA.TXT", [] { return status_of(file_kind("DATA.TXT")); }},
        {"size", FaultOperation::stat, 1, "@/DATA.TXT", [] {
             int64_t size = 0;
             return status_of(file_size("DATA.TXT", &size));
         }},
        {"stream", FaultOperation::stat, 1, "@/DATA.TXT", [] { return status_of(file_is_stream("DATA.TXT")); }},
        {"same file, the name not found", FaultOperation::stat, 2, "@/NONE/X",
         [] { return status_of(same_file("DATA.TXT", "NONE/X")); }},
        {"same file, the resolved path", FaultOperation::realpath, 1, "@/NONE/X",
         [] { return status_of(same_file("NONE/X", "NONE/./X")); }},
        {"host path", FaultOperation::opendir, 1, "@", [] { return status_of(find_host_path("data.txt")); }},
        {"a new file's directory", FaultOperation::opendir, 1, "@",
         [] { return status_of(directory_takes_files("NEW.TXT")); }},
        {"link target", FaultOperation::realpath, 1, "@/LINK.TXT",
         [] { return status_of(link_target_name("C:LINK.TXT")); }},
        {"free space", FaultOperation::statvfs, 1, "@", [] { return status_of(drive_free_bytes('C')); }},
        {"free space, the drive's root", FaultOperation::stat, 1, "/", [] { return status_of(drive_free_bytes('C')); }},
        {"current directory", FaultOperation::getcwd, 1, "the current directory", [] { return status_of(current_directory_text()); }},
        {"open", FaultOperation::opendir, 1, "@", [] { return closed(file_open_read("data.txt")); }},
        {"open for writing", FaultOperation::lstat, 1, "@/DATA.TXT", [] { return closed(file_open_read_write("DATA.TXT")); }},
        {"create", FaultOperation::getcwd, 1, "the current directory", [] { return closed(file_create("NEW.OUT")); }},
        {"remove", FaultOperation::opendir, 1, "@", [] { return status_of(file_remove("none.dat")); }},
        {"own file's remove, the name", FaultOperation::lstat, 1, "@/NONE.DAT",
         [] { return status_of(file_remove_own("NONE.DAT")); }},
        {"own file's remove, its status", FaultOperation::lstat, 2, "@/NONE.DAT",
         [] { return status_of(file_remove_own("NONE.DAT")); }},
    };
    for (const auto& c : cases) {
        install_fault({c.operation, c.call, FaultAction::fail});
        const Status stopped = c.use();
        // Taken away before the checks, so that the second use below meets the real system call.
        remove_fault();
        // With here as /tmp/t, "@/NONE/X" becomes /tmp/t/NONE/X and "@" becomes /tmp/t; "/" and
        // "the current directory" are used as they stand.
        const std::string what = c.looked_up[0] == '@' ? here + (c.looked_up + 1) : c.looked_up;
        ASSERT_TRUE(stopped.stopped()) << c.what;
        expect_lookup_stop(stopped, what, c.what);
        // is_ok() says only that there was no stop: renaming NONE.TMP still finds no file, yet
        // passes here.
        EXPECT_TRUE(c.use().is_ok()) << c.what << ": the next look-up is the system's again";
    }
}

// What the routines tell once their look-ups succeed, or find nothing: no stop.
TEST_F(LookUpStops, ALookUpThatFindsNothingIsNoStop) {
    Result<OwnFile> missing = own_file_state("NONE.DAT");
    // value() is read only after this check, since a stop carries no value to compare.
    ASSERT_TRUE(missing.is_ok());
    EXPECT_EQ(missing.value(), OwnFile::missing);
    Result<FileKind> kind = file_kind("NONE/X");
    ASSERT_TRUE(kind.is_ok());
    EXPECT_EQ(kind.value(), FileKind::missing);
    // Neither name exists, so the answer comes from the paths: NONE/../NONE/X comes down to
    // NONE/X, and the two count as the same file.
    Result<bool> same = same_file("NONE/X", "NONE/../NONE/X");
    ASSERT_TRUE(same.is_ok());
    EXPECT_TRUE(same.value());
    Result<std::string> path = find_host_path("data.txt");
    ASSERT_TRUE(path.is_ok());
    // The result is the full host path in the spelling on disk, not the one asked for.
    EXPECT_EQ(path.value(), here + "/DATA.TXT");
    Result<std::string> target = link_target_name("C:LINK.TXT");
    ASSERT_TRUE(target.is_ok());
    // The link is resolved and the drive put back in front of the host path, so the result names
    // DATA.TXT and not LINK.TXT.
    EXPECT_EQ(target.value(), "C:" + here + "/DATA.TXT");
}

}  // namespace
