// The name a file selector leaves in its work file, through the real binary with a stub
// "pickfile" on PATH: the whole name is taken, ended by CR LF, by LF or by nothing, up to
// the longest name the job stores; anything else ends the run before the job is saved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "dialogue_support.h"

namespace {

const std::string bad_work_file = "Bad File Selector Work File.  MORVA cancelled!\r\n";
const std::string too_long =
    "The name in the File Selector Work File is too long: at most 255 characters with its drive.  MORVA cancelled!\n";

struct AnswerCase {
    const char* name;
    std::string work_file;  // what the selector writes
    std::string sorted;     // the input the run must sort (empty: the run is cancelled)
    std::string err;
};

class SelectorAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SelectorAnswer, IsTakenWholeOrEndsTheRun) {
    const AnswerCase& c = GetParam();
    TempDir dir;
    // IN.TX stands beside IN.TXT: a name cut by one character would sort it instead.
    write_file(dir.file("IN.TXT"), "b\na\n");
    write_file(dir.file("IN.TX"), "z\ny\n");
    write_file(dir.file(std::string(253, 'Q')), "d\nc\n");
    std::string bin = dir.subdir("bin");
    write_file(dir.file("CHOSEN"), c.work_file);
    write_file(bin + "/pickfile", "#!/bin/sh\neval \"last=\\${$#}\"\ncat CHOSEN > \"$last\"\n");
    chmod((bin + "/pickfile").c_str(), 0755);
    std::string path = bin + ":" + std::getenv("PATH");
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "?", "OUT.TXT", "V", "1", "1", "C", "A", "0"}, "",
                                            {{"PATH", path}, {"MORVA_DRIVES", "C=" + dir.path()}}));
    EXPECT_FALSE(r.files.count("pickfile.$$$"));
    if (c.sorted.empty()) {
        EXPECT_EQ(r.out, banner_text());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(r.files.count("OUT.TXT"));
        EXPECT_FALSE(r.files.count("SORTPARM.DAT"));
        return;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string shown = "C:" + c.sorted + "\nsorting C:" + c.sorted + " ===> C:OUT.TXT\n";
    EXPECT_EQ(head(r.out, banner_text() + shown), banner_text() + shown);
    ASSERT_TRUE(r.files.count("OUT.TXT"));
    EXPECT_EQ(r.files["OUT.TXT"], c.sorted == "IN.TXT" ? "a\nb\n" : "c\nd\n");
}

const std::string longest(253, 'Q');  // "C:" and 253 characters fill the 255 of the field

INSTANTIATE_TEST_SUITE_P(
    Endings, SelectorAnswer,
    ::testing::Values(AnswerCase{"CrLf", "IN.TXT\r\n", "IN.TXT", ""}, AnswerCase{"Lf", "IN.TXT\n", "IN.TXT", ""},
                      AnswerCase{"Nothing", "IN.TXT", "IN.TXT", ""},
                      AnswerCase{"LowerCase", "in.txt\n", "IN.TXT", ""},
                      AnswerCase{"Longest", longest + "\r\n", longest, ""},
                      AnswerCase{"LongestWithItsDrive", "c:" + longest, longest, ""},
                      AnswerCase{"OneLonger", "Q" + longest + "\r\n", "", too_long},
                      AnswerCase{"OneLongerWithItsDrive", "C:Q" + longest + "\n", "", too_long},
                      AnswerCase{"FarLonger", std::string(600, 'Q') + "\r\n", "", too_long},
                      AnswerCase{"OnlyALineEnd", "\r\n", "", bad_work_file},
                      AnswerCase{"OnlyALf", "\n", "", bad_work_file},
                      AnswerCase{"Empty", "", "", bad_work_file},
                      AnswerCase{"LoneCr", "IN.TXT\r", "", bad_work_file},
                      AnswerCase{"TwoLines", "IN.TXT\r\nIN.TX\r\n", "", bad_work_file},
                      AnswerCase{"Nul", std::string("IN.TX\0T\r\n", 9), "", bad_work_file}),
    [](const ::testing::TestParamInfo<AnswerCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
