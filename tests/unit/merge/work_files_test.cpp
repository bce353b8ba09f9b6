// Merge work files: the name form, the created mark, appending, and the final clean-up.
#include "merge/work_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "job/parameters.h"
#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(WorkFileForm, OnlyTheMarkedPositionsCount) {
    struct Case {
        const char* name;
        bool form;
    } cases[] = {
        {"A:WKMERGE1.DAT", true},  {"Z:WKMERGEI.DAT", true}, {"C:WKMERGEx.DAT", true},
        {"C:WKMERGE1.DATX", true},  // characters after 13 are not looked at
        {"C\0WKMERGE1.DAT", false},  // never created: character 1 still NUL
        {"C:wkmerge1.dat", false},   {"C:WKMERGE1.TXT", false}, {"C:WKMERGE1.DA", false},
        {"C:XKMERGE1.DAT", false},   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_work_file_form(c.name), c.form) << c.name;
}

class WorkFilesTest : public ::testing::Test {
protected:
    // A name for a file in the temporary directory, on drive C.
    std::string name(const std::string& file) const { return "C:" + dir.file(file); }
    void put_entry(int entry, const std::string& text) { block.file_names[entry].assign(text.c_str()); }
    TempDir dir;
    Job job;
    SortParameters& block = job.params;
};

TEST_F(WorkFilesTest, CreatingPutsBackTheCreatedMark) {
    std::string path = name("X");
    FileSlot slot{};
    slot.assign_work_name(path.c_str());  // not yet created
    EXPECT_STREQ(slot.name(), "C");
    int handle = create_work_file(slot, true).value();
    ASSERT_GT(handle, 0);
    file_close(handle);
    EXPECT_TRUE(slot.created());
    EXPECT_STREQ(slot.name(), path.c_str());
    EXPECT_TRUE(file_exists(dir.file("X")));
}

// Without the mark the slot holds the output's name: created as named, the slot unchanged.
TEST_F(WorkFilesTest, TheOutputIsCreatedWithoutTheMark) {
    std::string path = name("OUT");
    FileSlot slot{};
    slot.assign(path.c_str());
    int handle = create_work_file(slot, false).value();
    ASSERT_GT(handle, 0);
    file_close(handle);
    EXPECT_STREQ(slot.name(), path.c_str());
    EXPECT_TRUE(file_exists(dir.file("OUT")));
}

TEST_F(WorkFilesTest, ReopeningAppendsBehindTheStringsThere) {
    write_file(dir.file("W.DAT"), "first\r\n");
    int handle = reopen_for_append(name("W.DAT").c_str()).value();
    ASSERT_GT(handle, 0);
    file_write(handle, "second\r\n", 8);
    file_close(handle);
    EXPECT_EQ(read_file(dir.file("W.DAT")), "first\r\nsecond\r\n");
}

TEST_F(WorkFilesTest, CleanUpRemovesCreatedWorkFilesAndKeepsTheOutput) {
    std::string sub = dir.subdir("w");
    // Work-form names resolve against the working directory; use a drive rooted in the subdirectory.
    setenv("MORVA_DRIVES", ("W=" + sub).c_str(), 1);
    block.method = 's';
    for (const char* file : {"WKMERGE1.DAT", "WKMERGE2.DAT", "WKMERGEA.DAT", "KEEP.DAT"}) write_file(sub + "/" + file, "x");
    put_entry(1, "W:WKMERGE1.DAT");
    put_entry(2, "W:WKMERGE2.DAT");
    put_entry(3, std::string("W\0WKMERGE3.DAT", 14));  // never created
    put_entry(10, "W:WKMERGEA.DAT");
    put_entry(11, "W:KEEP.DAT");
    put_entry(12, "W:WKMERGEB.DAT");  // already gone: no error
    ASSERT_TRUE(remove_work_files(job).is_ok());
    EXPECT_FALSE(file_exists(sub + "/WKMERGE1.DAT"));
    EXPECT_FALSE(file_exists(sub + "/WKMERGE2.DAT"));
    EXPECT_FALSE(file_exists(sub + "/WKMERGEA.DAT"));
    EXPECT_TRUE(file_exists(sub + "/KEEP.DAT"));

    // An output whose name has the work-file form stays.
    write_file(sub + "/WKMERGE9.DAT", "output");
    put_entry(1, "W:WKMERGE9.DAT");
    std::strcpy(block.output_name, "W:WKMERGE9.DAT");
    ASSERT_TRUE(remove_work_files(job).is_ok());
    EXPECT_TRUE(file_exists(sub + "/WKMERGE9.DAT"));
    unsetenv("MORVA_DRIVES");
}

TEST_F(WorkFilesTest, CleanUpKeepsAMergeJobsInputsWhateverTheirNames) {
    std::string sub = dir.subdir("m");
    setenv("MORVA_DRIVES", ("M=" + sub).c_str(), 1);
    block.method = 'm';
    block.work_file_count = 2;
    block.string_count = 2;
    write_file(sub + "/WKMERGE1.DAT", "a\r\n");
    write_file(sub + "/WKMERGEZ.DAT", "b\r\n");
    put_entry(1, "M:WKMERGE1.DAT");
    put_entry(2, "M:WKMERGEZ.DAT");
    put_entry(10, "M:OUT.DAT");
    std::strcpy(block.output_name, "M:OUT.DAT");
    ASSERT_TRUE(remove_work_files(job).is_ok());
    EXPECT_TRUE(file_exists(sub + "/WKMERGE1.DAT"));
    EXPECT_TRUE(file_exists(sub + "/WKMERGEZ.DAT"));
    unsetenv("MORVA_DRIVES");
}

// The final pass put the output's name into slot 10, so the string an earlier pass left
// in B:WKMERGEA.DAT is named by no slot; the clean-up removes it anyway, on either drive,
// and keeps the input and the output.
TEST_F(WorkFilesTest, CleanUpRemovesEveryWorkNameOfTheJobWhateverSlotTheOutputTook) {
    std::string a = dir.subdir("a"), b = dir.subdir("b");
    setenv("MORVA_DRIVES", ("A=" + a + ";B=" + b).c_str(), 1);
    block.method = 's';
    block.level1_drive = 'A';
    block.level2_drive = 'B';
    for (const char* file : {"WKMERGEA.DAT", "WKMERGE3.DAT", "OUT.DAT", "WKMERGEB.DAT"}) write_file(b + "/" + file, "x");
    write_file(a + "/WKMERGEI.DAT", "x");
    put_entry(10, "B:OUT.DAT");
    std::strcpy(block.output_name, "B:OUT.DAT");
    std::strcpy(block.input_name, "B:WKMERGEB.DAT");  // refused by the sort, kept here all the same
    ASSERT_TRUE(remove_work_files(job).is_ok());
    RunResult left = run_program(dir, {"/bin/ls", a, b}, RunOptions());
    EXPECT_EQ(left.out, a + ":\n\n" + b + ":\nOUT.DAT\nWKMERGEB.DAT\n");
    unsetenv("MORVA_DRIVES");
}

// Before the passes: the files of the level the next pass writes go (a stopped run left
// them), the strings of the level it reads stay; a merge job's files are never touched.
TEST_F(WorkFilesTest, TheLevelTheNextPassWritesIsClearedFirst) {
    std::string w = dir.subdir("w");
    setenv("MORVA_DRIVES", ("W=" + w).c_str(), 1);
    block.method = 's';
    for (int slot : {1, 2, 10, 11}) put_entry(slot, std::string("W:WKMERGE") + (char)(slot < 10 ? '0' + slot : 'A' + slot - 10) + ".DAT");
    for (const char* file : {"WKMERGE1.DAT", "WKMERGE2.DAT", "WKMERGEA.DAT", "WKMERGEB.DAT"}) write_file(w + "/" + file, "x");
    ASSERT_TRUE(remove_other_level_files(job, 1).is_ok());
    EXPECT_TRUE(file_exists(w + "/WKMERGE1.DAT"));
    EXPECT_TRUE(file_exists(w + "/WKMERGE2.DAT"));
    EXPECT_FALSE(file_exists(w + "/WKMERGEA.DAT"));
    EXPECT_FALSE(file_exists(w + "/WKMERGEB.DAT"));
    ASSERT_TRUE(remove_other_level_files(job, 10).is_ok());
    EXPECT_FALSE(file_exists(w + "/WKMERGE1.DAT"));
    block.method = 'm';
    write_file(w + "/WKMERGEA.DAT", "a merge job's input");
    ASSERT_TRUE(remove_other_level_files(job, 1).is_ok());
    EXPECT_TRUE(file_exists(w + "/WKMERGEA.DAT"));
    unsetenv("MORVA_DRIVES");
}

}  // namespace
