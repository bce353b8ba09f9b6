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

#include <cstring>

#include "control/parameters.h"
#include "control/run_driver.h"

namespace {

// A saved block of a sort job of fixed records, as checkpoint 1 leaves it.
SortParameters saved_sort_job() {
    SortParameters block;
    std::memset(&block, 0, sizeof block);
    block.method = 'q';
    block.mode = 'S';
    block.key_count = 2;
    block.key_table[0] = KeyField{0, 0, -1, 10, 'C', {0, 0}};
    block.record_length = 80;
    block.input_level = 1;
    block.work_file_count = 9;
    block.level1_drive = block.level2_drive = 'C';
    block.end_mark = 26;
    block.hard_disk_mode = 1;
    block.saved_replies[0] = (char)0xFF;
    std::strcpy(block.input_name, "C:IN.DAT");
    std::strcpy(block.output_name, "C:OUT.DAT");
    return block;
}

TEST(RunDriver, ResumedSortJobIsAnnouncedFromTheSavedBlock) {
    TempDir dir;
    write_parameter_file(dir.file("SORTPARM.DAT"), saved_sort_job());
    RunResult r = run_morva(dir, RunOptions({"-R", "IGNORED"}));
    EXPECT_EQ(r.out.rfind(banner_text() + "sorting C:IN.DAT ===> C:OUT.DAT\n", 0), 0u) << r.out;
    EXPECT_TRUE(r.files.count("SORTPARM.DAT"));  // a resumed run never deletes it
}

TEST(RunDriver, ResumedMergeIsAnnouncedWithItsWorkFiles) {
    TempDir dir;
    SortParameters block = saved_sort_job();
    block.mode = 'M';
    block.work_file_count = 3;
    std::strcpy(block.file_names[1], "C:WKMERGE1.DAT");
    std::strcpy(block.file_names[2], "C:WKMERGE2.DAT");  // slot 3 empty: the list stops there
    std::strcpy(block.file_names[4], "C:WKMERGE4.DAT");
    write_parameter_file(dir.file("SORTPARM.DAT"), block);
    RunResult r = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(r.out.rfind(banner_text() + "Merging:\n\tC:WKMERGE1.DAT\n\tC:WKMERGE2.DAT\n===> \tC:OUT.DAT\n", 0), 0u)
        << r.out;
}

TEST(RunDriver, ResumeWithAnEmptyBlockRunsTheDialogue) {
    TempDir dir;
    write_file(dir.file("SORTPARM.DAT"), std::string(10532, '\0'));
    RunResult r = run_morva(dir, RunOptions({"-R", "-Q", "X"}));
    EXPECT_NE(r.out.find(banner_text()), std::string::npos);
    EXPECT_EQ(r.out.find("sorting"), std::string::npos);
}

TEST(RunDriver, DamagedParameterFileEndsWithCodeFour) {
    TempDir dir;
    SortParameters block = saved_sort_job();
    block.key_count = 40;
    write_parameter_file(dir.file("SORTPARM.DAT"), block);
    RunResult r = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "SORTPARM.DAT is damaged: the key count is out of range.\n");
}

}  // namespace
