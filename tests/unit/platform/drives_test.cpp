// Drive letters, case-blind names, free space and the command line quoting.
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>

#include "platform/command.h"
#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

// Names with drive letters are turned into host paths, using the MORVA_DRIVES table, the working
// directory and a case-blind match against what exists. The fixture works inside a new temporary
// directory, since names without a leading backslash start from there. Both the variable and the
// working directory belong to the whole process, so they are put back after each test. The command
// line tests need no fixture and run their commands in a child process, which keeps changes to
// environment and signals out of the suite.
class DriveTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(dir.path().c_str()), 0); }
    void TearDown() override {
        unsetenv("MORVA_DRIVES");
        ASSERT_EQ(chdir("/"), 0);
    }
    TempDir dir;
};

TEST_F(DriveTableTest, ParsesEntriesWithAndWithoutSize) {
    // Entries are parted by semicolons, each a letter in either case, a root and an optional size.
    // A trailing slash is dropped, and a missing size reads as -1. The empty entry, "junk" and
    // "Q=" are passed over, so Q falls back to "/" like the unlisted C.
    setenv("MORVA_DRIVES", "a=/mnt/usb;B=/srv/work/,1457664;;junk;Q=", 1);
    EXPECT_EQ(drive_root('A'), "/mnt/usb");
    EXPECT_EQ(drive_size_limit('A'), -1);
    EXPECT_EQ(drive_root('b'), "/srv/work");
    EXPECT_EQ(drive_size_limit('B'), 1457664);
    EXPECT_EQ(drive_root('C'), "/");
    EXPECT_EQ(drive_root('Q'), "/");
}

TEST_F(DriveTableTest, NamesResolveAgainstTheDriveAndTheWorkingDirectory) {
    std::string work = dir.subdir("work");
    setenv("MORVA_DRIVES", ("A=" + work).c_str(), 1);
    const std::string cwd = dir.path();
    EXPECT_EQ(find_host_path("C:DATA.TXT").value(), cwd + "/DATA.TXT");
    EXPECT_EQ(find_host_path("SORTPARM.DAT").value(), cwd + "/SORTPARM.DAT");
    EXPECT_EQ(find_host_path("C:\\TMP\\X.DAT").value(), "/tmp/X.DAT");  // /tmp matched case-blind
    EXPECT_EQ(find_host_path("A:WKMERGE1.DAT").value(), work + "/WKMERGE1.DAT");  // cwd is not under A's root
    EXPECT_EQ(find_host_path("A:\\SUB\\F").value(), work + "/SUB/F");
}

TEST_F(DriveTableTest, NamesMatchExistingEntriesCaseBlind) {
    write_file(dir.file("SORTPARM.DAT"), "x");
    dir.subdir("Data");
    write_file(dir.file("Data/In.Txt"), "y");
    EXPECT_EQ(find_host_path("sortparm.dat").value(), dir.file("SORTPARM.DAT"));
    EXPECT_EQ(find_host_path("C:DATA\\IN.TXT").value(), dir.file("Data/In.Txt"));
    int64_t size = 0;
    EXPECT_TRUE(file_size("C:data/in.txt", &size).value());
    EXPECT_EQ(size, 1);
    // Creating reuses the existing file of other case; a new name keeps its spelling.
    int h = file_create("C:DATA\\IN.TXT").value();
    ASSERT_GT(h, 0);
    file_close(h);
    // The file held "y"; empty now, it shows that the create truncated it instead of making a
    // second file beside it.
    EXPECT_EQ(read_file(dir.file("Data/In.Txt")), "");
    h = file_create("C:NEW.DAT").value();
    ASSERT_GT(h, 0);
    file_close(h);
    EXPECT_TRUE(file_exists(dir.file("NEW.DAT")));
    EXPECT_EQ(file_remove("sortparm.DAT").value(), 0);
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));
}

TEST_F(DriveTableTest, ExactMatchWinsOverCaseBlindOnes) {
    write_file(dir.file("b.txt"), "lower");
    write_file(dir.file("B.TXT"), "upper");
    write_file(dir.file("B.txt"), "mixed");
    EXPECT_EQ(find_host_path("b.txt").value(), dir.file("b.txt"));
    // No entry is spelled b.TXT, so all three match case-blind. Capitals sort before small
    // letters, which puts B.TXT ahead of B.txt and b.txt.
    EXPECT_EQ(find_host_path("b.TXT").value(), dir.file("B.TXT"));  // first case-blind match in name order
}

TEST_F(DriveTableTest, FreeSpaceHonoursTheSize) {
    std::string small = dir.subdir("small");
    write_file(small + "/FILE1", std::string(1000, 'x'));
    setenv("MORVA_DRIVES", ("D=" + small + ",5000;E=" + dir.file("missing")).c_str(), 1);
    // Free space is the size less what the files take: 5000 - 1000 = 4000. With FILE2 they take
    // 5500, and the result stops at 0 instead of going negative.
    EXPECT_EQ(drive_free_bytes('D').value(), 4000);
    write_file(small + "/FILE2", std::string(4500, 'x'));
    EXPECT_EQ(drive_free_bytes('D').value(), 0);
    EXPECT_EQ(drive_free_bytes('E').value(), 0);
    EXPECT_GT(drive_free_bytes('C').value(), 0);
}

TEST_F(DriveTableTest, CurrentDirectoryTextStartsWithTheCurrentDrive) {
    std::string text = current_directory_text().value();
    EXPECT_EQ(text.substr(0, 3), "C:\\");
    EXPECT_EQ(text.find('/'), std::string::npos);
}

TEST(CommandLine, WordsReachTheProgramLiterally) {
    // Each word is quoted by itself, so a shell neither expands *.* nor replaces $$ with its
    // process number. Runs of blanks between words shrink to one.
    EXPECT_EQ(quote_command_words("pickfile *.*  , pickfile.$$$"), "'pickfile' '*.*' ',' 'pickfile.$$$'");
    EXPECT_EQ(quote_command_words("it's"), "'it'\\''s'");
    TempDir dir;
    RunResult r = run_in_child("", [](void*) {
        unsetenv("COMSPEC");
        // printf repeats its format for each argument, so every word shows up in its own brackets.
        run_command_line("printf [%s] *.* , , pickfile.$$$");
    }, nullptr);
    EXPECT_EQ(r.out, "[*.*][,][,][pickfile.$$$]");
}

TEST(CommandLine, ReturnsWhenTheParentIgnoresSigchld) {
    // An ignored SIGCHLD is inherited across exec; the wait must still end.
    RunResult r = run_in_child("", [](void*) {
        unsetenv("COMSPEC");
        // With SIGCHLD ignored the system discards a child's exit status, so a wait for it ends in
        // an error instead of a status.
        signal(SIGCHLD, SIG_IGN);
        alarm(20);  // a wait that never ends is killed rather than holding up the suite
        run_command_line("printf ran");
        // Printed only if run_command_line comes back; if the alarm strikes first, the word is
        // missing from the output.
        std::printf(" returned");
    }, nullptr);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "ran returned");
}

}  // namespace
