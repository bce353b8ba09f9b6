// File names through the real binary: upper case and the current drive, and the
// hand-off to the file selector with a fake "pickfile" on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "dialogue_support.h"

namespace {

class FileNames : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("IN.DAT"), std::string(160, 'x'));
        write_file(dir.file("A.TXT"), std::string(160, 'a'));
        block_output(dir, "OUT.DAT");
    }

    // A selector that records its arguments and environment, then leaves work_file_text
    // in the work file named by its last argument (no work file when it is "-").
    void install_selector(const std::string& work_file_text) {
        std::string bin = dir.subdir("bin");
        write_file(dir.file("CHOSEN"), work_file_text);
        std::string script = "#!/bin/sh\n"
                             "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > ARGS.LOG\n"
                             "printf '%s|%s' \"$TITLE\" \"$PICKFILE\" >> ENV.LOG\n"
                             "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done >> FDS.LOG\n";
        if (work_file_text != "-") script += "eval \"last=\\${$#}\"\ncat CHOSEN > \"$last\"\n";
        write_file(bin + "/pickfile", script);
        chmod((bin + "/pickfile").c_str(), 0755);
    }

    RunResult run(std::vector<std::string> args) {
        std::string path = dir.file("bin") + ":" + std::getenv("PATH");
        // Drive C is the temporary directory, so "C:\A.TXT" names its A.TXT; drive D is its
        // folder D, where an output's directory must exist before the job reads a record.
        return run_morva(dir, RunOptions(args, "x", {{"PATH", path}, {"MORVA_DRIVES", "C=" + dir.path() + ";D=" + dir.file("D")}}));
    }

    TempDir dir;
    SortParameters block;
};

struct NameCase {
    const char* name;
    const char* input;
    const char* output;
    const char* sorting_line;
};

class QualifiedNames : public FileNames, public ::testing::WithParamInterface<NameCase> {};

TEST_P(QualifiedNames, AreUpperCaseWithADrive) {
    const NameCase& c = GetParam();
    dir.subdir("D");
    mkdir(dir.file("D/IN").c_str(), 0700);
    RunResult r = run({"-Q", "S", "C", "C", c.input, c.output, "V", "1", "1", "C", "A", "0"});
    std::string expected = banner_text() + c.sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, QualifiedNames,
    ::testing::Values(NameCase{"CurrentDrivePrefixed", "in.dat", "out.dat", "sorting C:IN.DAT ===> C:OUT.DAT\n"},
                      NameCase{"OwnDriveKept", "in.dat", "d:\\in\\x.dat", "sorting C:IN.DAT ===> D:\\IN\\X.DAT\n"},
                      NameCase{"RootedPathOnCurrentDrive", "c:\\in.dat", "c:out.dat",
                               "sorting C:\\IN.DAT ===> C:OUT.DAT\n"}),
    [](const ::testing::TestParamInfo<NameCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(FileNames, SelectorGetsItsWordsAndItsChoiceIsShown) {
    install_selector("C:\\A.TXT\r\n");
    RunResult r = run({"-Q", "S", "C", "C", "?", "OUT.DAT", "V", "1", "1", "C", "A", "0"});
    std::string expected = banner_text() + "C:\\A.TXT\nsorting C:\\A.TXT ===> C:OUT.DAT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    EXPECT_EQ(r.files["ARGS.LOG"], "*.*\n,\n,\n,\n,\n,\n,\n,\npickfile.$$$\n");
    EXPECT_EQ(r.files["ENV.LOG"], "|\r\n");  // no TITLE for a sort's input
    EXPECT_FALSE(r.files.count("pickfile.$$$"));
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_STREQ(block.input_name, "C:\\A.TXT");
}

// Every file of the run is closed on exec: the selector's shell holds none of them (nor
// the run's lock on its directory), whatever the run has open.
TEST_F(FileNames, SelectorInheritsNoFileOfTheRun) {
    install_selector("a.txt\r\n");
    RunResult r = run({"-Q", "M", "2", "B.TXT", "?", "OUT.DAT", "V", "1", "1", "C", "A", "0"});
    std::string held = r.files["FDS.LOG"];
    ASSERT_FALSE(held.empty());
    std::string real_dir = dir.path();
    if (char* resolved = realpath(dir.path().c_str(), nullptr)) {
        real_dir = resolved;
        std::free(resolved);
    }
    for (size_t at = 0, end; at < held.size(); at = end + 1) {
        end = held.find('\n', at);
        std::string target = held.substr(at, end - at);
        bool in_dir = target.rfind(real_dir, 0) == 0;
        EXPECT_TRUE(!in_dir || target == real_dir + "/bin/pickfile" || target == real_dir + "/FDS.LOG") << target;
    }
}

TEST_F(FileNames, SelectorSeesTheTitleOfEachQuestion) {
    install_selector("a.txt\r\n");
    RunResult r = run({"-Q", "M", "2", "B.TXT", "?", "?", "V", "1", "1", "C", "A", "0"});
    // The selector picks A.TXT for the output too, which is refused as one of the inputs.
    std::string expected = banner_text() + "C:A.TXT\nC:A.TXT\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "C:A.TXT is also an input of the merge; give the output another name.\n");
    EXPECT_EQ(r.files["ENV.LOG"], "Select Merge File 2|\r\nSelect name of Output File|\r\n");
}

TEST_F(FileNames, WorkFileOfOnlyALineEndCancelsTheRun) {
    install_selector("\r\n");
    RunResult r = run({"-Q", "S", "C", "C", "?"});
    EXPECT_EQ(r.out, banner_text());
    EXPECT_EQ(r.err, "Bad File Selector Work File.  MORVA cancelled!\r\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.files.count("pickfile.$$$"));  // deleted even when unusable
}

TEST_F(FileNames, MissingWorkFileCancelsTheRun) {
    install_selector("-");
    RunResult r = run({"-Q", "S", "C", "C", "IN.DAT", "?"});
    EXPECT_EQ(r.out, banner_text());
    EXPECT_EQ(r.err, "Unable to open File Selector Work File.  MORVA cancelled!\nNo such file or directory\n");
    EXPECT_EQ(r.exit_code, 4);
}

}  // namespace
