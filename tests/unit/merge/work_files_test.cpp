// Merge work files: the name form, the created mark, appending, and the final clean-up.
#include "merge/work_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "job/parameters.h"
#include "platform/files.h"
#include "test_support.h"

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
    void SetUp() override { reset_parameters(); }
    void TearDown() override { reset_parameters(); }
    // A name for a file in the temporary directory, on drive C.
    std::string name(const std::string& file) const { return "C:" + dir.file(file); }
    void put_entry(int entry, const std::string& text) {
        std::strncpy(params.file_names[entry], text.c_str(), file_name_size - 1);
    }
    TempDir dir;
};

TEST_F(WorkFilesTest, CreatingPutsBackTheCreatedMark) {
    std::string path = name("X");
    char marked[256];
    std::strcpy(marked, path.c_str());
    marked[1] = 0;  // not yet created
    int handle = create_work_file(marked, true);
    ASSERT_GT(handle, 0);
    file_close(handle);
    EXPECT_STREQ(marked, path.c_str());
    EXPECT_TRUE(file_exists(dir.file("X")));
}

TEST_F(WorkFilesTest, ReopeningAppendsBehindTheStringsThere) {
    write_file(dir.file("W.DAT"), "first\r\n");
    int handle = reopen_for_append(name("W.DAT").c_str());
    ASSERT_GT(handle, 0);
    file_write(handle, "second\r\n", 8);
    file_close(handle);
    EXPECT_EQ(read_file(dir.file("W.DAT")), "first\r\nsecond\r\n");
}

TEST_F(WorkFilesTest, CleanUpRemovesCreatedWorkFilesAndKeepsTheOutput) {
    std::string sub = dir.subdir("w");
    // Work-form names resolve against the working directory; use a drive rooted in the subdirectory.
    setenv("MORVA_DRIVES", ("W=" + sub).c_str(), 1);
    params.method = 's';
    for (const char* file : {"WKMERGE1.DAT", "WKMERGE2.DAT", "WKMERGEA.DAT", "KEEP.DAT"}) write_file(sub + "/" + file, "x");
    put_entry(1, "W:WKMERGE1.DAT");
    put_entry(2, "W:WKMERGE2.DAT");
    put_entry(3, std::string("W\0WKMERGE3.DAT", 14));  // never created
    put_entry(10, "W:WKMERGEA.DAT");
    put_entry(11, "W:KEEP.DAT");
    put_entry(12, "W:WKMERGEB.DAT");  // already gone: no error
    remove_work_files();
    EXPECT_FALSE(file_exists(sub + "/WKMERGE1.DAT"));
    EXPECT_FALSE(file_exists(sub + "/WKMERGE2.DAT"));
    EXPECT_FALSE(file_exists(sub + "/WKMERGEA.DAT"));
    EXPECT_TRUE(file_exists(sub + "/KEEP.DAT"));

    // An output whose name has the work-file form stays.
    write_file(sub + "/WKMERGE9.DAT", "output");
    put_entry(1, "W:WKMERGE9.DAT");
    std::strcpy(params.output_name, "W:WKMERGE9.DAT");
    remove_work_files();
    EXPECT_TRUE(file_exists(sub + "/WKMERGE9.DAT"));
    unsetenv("MORVA_DRIVES");
}

TEST_F(WorkFilesTest, CleanUpKeepsAMergeJobsInputsWhateverTheirNames) {
    std::string sub = dir.subdir("m");
    setenv("MORVA_DRIVES", ("M=" + sub).c_str(), 1);
    params.method = 'm';
    params.work_file_count = 2;
    params.string_count = 2;
    write_file(sub + "/WKMERGE1.DAT", "a\r\n");
    write_file(sub + "/WKMERGEZ.DAT", "b\r\n");
    put_entry(1, "M:WKMERGE1.DAT");
    put_entry(2, "M:WKMERGEZ.DAT");
    put_entry(10, "M:OUT.DAT");
    std::strcpy(params.output_name, "M:OUT.DAT");
    remove_work_files();
    EXPECT_TRUE(file_exists(sub + "/WKMERGE1.DAT"));
    EXPECT_TRUE(file_exists(sub + "/WKMERGEZ.DAT"));
    unsetenv("MORVA_DRIVES");
}

}  // namespace
