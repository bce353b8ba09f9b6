// Free-space checks and their prompts, with drives made small by a SIZE in MORVA_DRIVES.
#include "disk/space_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "job/job.h"
#include "job/parameters.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

// Adapts a std::function to the plain function pointer and void* context that run_in_child takes.
// The context must point to a std::function that lives until the call returns.
void run_body(void* context) { (*static_cast<std::function<void()>*>(context))(); }

// Drive C is a directory of 5,000 bytes, D a directory without limit, E one of 100 bytes.
class SpaceCheckTest : public ::testing::Test {
protected:
    // Must stay declared before the three directory strings: members are initialised in
    // declaration order, and each string calls dir.subdir.
    TempDir dir;
    Job job;
    std::string c_dir = dir.subdir("c"), d_dir = dir.subdir("d"), e_dir = dir.subdir("e");

    // Runs body in a child with the drive table set; the child reports what it ends with.
    RunResult in_child(const std::string& input, std::function<void()> body) {
        // Entries are letter=directory with an optional ,size in bytes, joined by semicolons. D
        // carries no size, which is what makes it the drive without limit.
        std::string drives = "C=" + c_dir + ",5000;D=" + d_dir + ";E=" + e_dir + ",100";
        // Capturing by reference is sound because run_in_child finishes before this function
        // returns. Changes that body makes to job or its locals stay in the child, so each test
        // prints the drive and name and compares the captured text.
        std::function<void()> wrapped = [&] {
            setenv("MORVA_DRIVES", drives.c_str(), 1);
            body();
        };
        return run_in_child(input, run_body, &wrapped);
    }
};

// The prompts are expected on standard output, apart from the shortage messages, which are
// expected on standard error; the tests compare the two streams separately.
const std::string output_prompt =
    "Enter a new disk drive letter for the output file -OR-\r\n"
    "Press BREAK to quit MORVA without writing the output file.: ";
const std::string work_prompt = "Enter new drive letter for merge work files or press BREAK to quit: ";

// Needs exactly the 5,000 bytes that C has, so this fixes the boundary: equal counts as enough.
TEST_F(SpaceCheckTest, OutputDriveWithRoomAsksNothing) {
    RunResult r = in_child("", [this] {
        char drive[2] = "C";
        char name[] = "C:OUT.DAT";
        // A stopped status ends the child here with the status's exit code, so the line printed
        // below appears only when the check let the run go on.
        stop_run_if_stopped(check_output_space(job, drive, 5000, name, 1));
        std::printf("[%s %s]", drive, name);
    });
    EXPECT_EQ(r.out, "[C C:OUT.DAT]");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

// The same shortage is reported twice because the empty answer keeps drive C. The lower-case d is
// then stored as D in both the drive and the first letter of the name, and D has no limit, so no
// third report follows.
TEST_F(SpaceCheckTest, ExistingOutputCountsAsFreeAndALetterMovesTheOutput) {
    write_file(c_dir + "/OUT.DAT", std::string(1000, 'x'));
    // needed 9,000 - 1,000; free 5,000 - 1,000; an empty answer checks C again, d moves to D.
    RunResult r = in_child("\nd\n", [this] {
        char drive[2] = "C";
        char name[] = "C:OUT.DAT";
        stop_run_if_stopped(check_output_space(job, drive, 9000, name, 1));
        std::printf("[%s %s]", drive, name);
    });
    // The "is allocated" line depends on the file already being there; the tests without an
    // existing output expect the other two lines alone.
    const std::string short_of_room =
        "C:OUT.DAT is allocated at 1000 bytes.\n"
        "Not enough space on drive C.\n"
        "You need 8000 bytes and have only 4000 bytes.\n";
    EXPECT_EQ(r.err, short_of_room + short_of_room);
    EXPECT_EQ(r.out, output_prompt + output_prompt + "[D D:OUT.DAT]");
    EXPECT_EQ(r.exit_code, 0);
}

// The shortage is reported and the prompt shown once before the missing answer stops the run with
// code 4. Comparing the whole output with the prompt also proves that "returned" was not printed.
TEST_F(SpaceCheckTest, OutputPromptAtEndOfInputEndsTheRun) {
    RunResult r = in_child("", [this] {
        char drive[2] = "E";
        char name[] = "E:OUT.DAT";
        stop_run_if_stopped(check_output_space(job, drive, 300, name, 1));
        std::printf("returned");
    });
    EXPECT_EQ(r.err, "Not enough space on drive E.\nYou need 300 bytes and have only 100 bytes.\n");
    EXPECT_EQ(r.out, output_prompt);
    EXPECT_EQ(r.exit_code, 4);
}

// Inputs beyond 4 GB: the needed figure is counted and shown in full, on both checks.
TEST_F(SpaceCheckTest, SizesBeyond32BitsAreCheckedAndShownInFull) {
    // 5,000,000,000 cut to 32 bits would be 705,032,704, still far more than the 100 bytes on E.
    // The exit code would not change, so it is the figure in the message that shows a cut.
    for (bool output : {true, false}) {
        RunResult r = in_child("", [this, output] {
            char drive[2] = "E";
            char name[] = "E:OUT.DAT";
            if (output)
                stop_run_if_stopped(check_output_space(job, drive, 5000000000LL, name, 1));
            else
                stop_run_if_stopped(check_work_space(job, drive, 5000000000LL, 1));
            std::printf("returned");
        });
        EXPECT_EQ(r.err, "Not enough space on drive E.\nYou need 5000000000 bytes and have only 100 bytes.\n")
            << output;
        EXPECT_EQ(r.exit_code, 4) << output;
    }
}

// Mode 0 puts the mount request in front of the prompt although 10 bytes fit easily in 5,000.
TEST_F(SpaceCheckTest, DisketteModeAsksToMountFirstEvenWithRoom) {
    RunResult r = in_child("b\n", [this] {
        char drive[2] = "C";
        char name[] = "C:OUT.DAT";
        stop_run_if_stopped(check_output_space(job, drive, 10, name, 0));
        std::printf("[%s %s]", drive, name);
    });
    // The drive changes; the caller puts the letter into the name.
    EXPECT_EQ(r.out, "Mount the output disk on drive C and press RETURN. -OR-\r\n" + output_prompt + "[B C:OUT.DAT]");
    EXPECT_EQ(r.err, "");
}

// The answer e leads to a check of E, where 200 bytes exceed 100, so the mount request is repeated
// with E in it. The answer d, given after that shortage, reaches the name as well, unlike an
// answer to the first mount request.
TEST_F(SpaceCheckTest, DisketteModeShortOfRoomShowsTheNewDriveInItsPrompt) {
    RunResult r = in_child("e\nd\n", [this] {
        char drive[2] = "C";
        char name[] = "C:OUT.DAT";
        stop_run_if_stopped(check_output_space(job, drive, 200, name, 0));
        std::printf("[%s %s]", drive, name);
    });
    const std::string mount_c = "Mount the output disk on drive C and press RETURN. -OR-\r\n";
    const std::string mount_e = "Mount the output disk on drive E and press RETURN. -OR-\r\n";
    EXPECT_EQ(r.out, mount_c + output_prompt + mount_e + output_prompt + "[D D:OUT.DAT]");
    EXPECT_EQ(r.err, "Not enough space on drive E.\nYou need 200 bytes and have only 100 bytes.\n");
}

// Mode 0 asks nothing here, unlike the output check, which requests a mount even when there is
// room.
TEST_F(SpaceCheckTest, WorkDriveWithRoomAsksNothingInEitherMode) {
    for (int mode : {0, 1}) {
        RunResult r = in_child("", [mode, this] {
            char drive[2] = "C";
            stop_run_if_stopped(check_work_space(job, drive, 5000, mode));
            std::printf("[%s]", drive);
        });
        EXPECT_EQ(r.out, "[C]") << mode;
        EXPECT_EQ(r.err, "") << mode;
    }
}

// 101 bytes is one more than E has. The 7 is not a drive letter, so the drive stays E and the same
// report and prompt come again.
TEST_F(SpaceCheckTest, FixedDiskWorkDriveShortOfRoomTakesTheLetterAnswered) {
    RunResult r = in_child("7\nd\n", [this] {
        char drive[2] = "E";
        stop_run_if_stopped(check_work_space(job, drive, 101, 1));
        std::printf("[%s]", drive);
    });
    const std::string short_of_room = "Not enough space on drive E.\nYou need 101 bytes and have only 100 bytes.\n";
    EXPECT_EQ(r.err, short_of_room + short_of_room);
    EXPECT_EQ(r.out, work_prompt + work_prompt + "[D]");
}

TEST_F(SpaceCheckTest, DisketteWorkDriveAsksForAWorkDisk) {
    // Y checks the same drive again; another letter names the drive with the work disk.
    RunResult r = in_child("y\nd\n", [this] {
        char drive[2] = "E";
        stop_run_if_stopped(check_work_space(job, drive, 101, 0));
        std::printf("[%s]", drive);
    });
    // Both rounds name drive E: y is taken as the answer to the question and not as drive letter
    // Y.
    const std::string diskette_prompt =
        "\a\r\nReplace diskette on drive E with a merge work disk.\r\nThis disk will hold merge work files.\r\n"
        "Does drive E contain a merge work disk? (Y or N): \n";
    EXPECT_EQ(r.out, diskette_prompt + diskette_prompt + "[D]");
    const std::string short_of_room = "Not enough space on drive E.\nYou need 101 bytes and have only 100 bytes.\n";
    EXPECT_EQ(r.err, short_of_room + short_of_room);
}

// Standard output is not compared, because the two modes word their prompts differently; the
// report and the exit code are the same in both.
TEST_F(SpaceCheckTest, WorkPromptAtEndOfInputEndsTheRun) {
    for (int mode : {0, 1}) {
        RunResult r = in_child("", [mode, this] {
            char drive[2] = "E";
            stop_run_if_stopped(check_work_space(job, drive, 1000, mode));
        });
        EXPECT_EQ(r.exit_code, 4) << mode;
        EXPECT_EQ(r.err, "Not enough space on drive E.\nYou need 1000 bytes and have only 100 bytes.\n") << mode;
    }
}

// The final-pass test reads the job block; each case sets what it needs.
struct FinalPassCase {
    const char* label;
    // Passed to final_pass_test as the strings left to merge and the limit for one pass: 3 against
    // 9 can be the last pass, 10 against 9 cannot.
    int strings, files;
    char working_drive;
    const char* output_name;
    int hard_disk_mode;
    int32_t input_bytes;
    // 1 when the output itself can be written in this pass, and entry t then holds the output
    // name; 0 when entry t keeps its work file name.
    int expected;
    const char* entry_after;  // file_names entry t afterwards
    const char* output_after;
};

// The two cases with output on E give 0 for different reasons: on fixed disks 1,000 bytes exceed
// the 100 there, while with diskettes even 10 bytes, which would fit, are refused.
TEST_F(SpaceCheckTest, FinalPassTest) {
    const FinalPassCase cases[] = {
        {"fits on a fixed disk with room", 3, 9, 'A', "D:SORTED.DAT", 1, 1000, 1, "D:SORTED.DAT", "D:SORTED.DAT"},
        {"more strings than one pass merges", 10, 9, 'A', "D:SORTED.DAT", 1, 1000, 0, "A:WKMERGEA.DAT",
         "D:SORTED.DAT"},
        {"output on the other merge drive, short of room", 3, 9, 'C', "E:SORTED.DAT", 1, 1000, 0, "A:WKMERGEA.DAT",
         "E:SORTED.DAT"},
        {"output on the other merge drive, diskettes", 3, 9, 'C', "E:SORTED.DAT", 0, 10, 0, "A:WKMERGEA.DAT",
         "E:SORTED.DAT"},
        {"output on the working drive", 3, 9, 'C', "C:SORTED.DAT", 0, 10, 1, "C:SORTED.DAT", "C:SORTED.DAT"},
        {"console output", 2, 9, 'C', ":", 0, 10, 1, ":", ":"},
    };
    for (const FinalPassCase& c : cases) {
        // The empty line answers the mount request that diskette mode makes when the output is on
        // the working drive.
        RunResult r = in_child("\n", [this, &c] {
            job.params = SortParameters{};
            job.params.level1_drive = 'C';
            job.params.level2_drive = 'E';
            job.params.hard_disk_mode = (uint8_t)c.hard_disk_mode;
            job.set_input_bytes(c.input_bytes);
            std::strcpy(job.params.output_name, c.output_name);
            job.params.file_names[10].assign("A:WKMERGEA.DAT");
            // The last argument is t, the index of the entry set just above, so the print shows
            // whether the work file name was replaced.
            int result = value_or_stop_run(final_pass_test(job, c.strings, c.working_drive, c.files, 10));
            std::printf("%d|%s|%s", result, job.params.file_names[10].name(), job.params.output_name);
        });
        std::string expected = std::to_string(c.expected) + "|" + c.entry_after + "|" + c.output_after;
        // Searches instead of comparing, since a prompt may stand in front of the result.
        EXPECT_NE(r.out.find(expected), std::string::npos) << c.label << ": " << r.out;
        EXPECT_EQ(r.exit_code, 0) << c.label;
    }
}

// The star becomes C in both the output name and entry 1. Ten bytes fit on C and mode 1 asks
// nothing, so the output can be compared exactly.
TEST_F(SpaceCheckTest, FinalPassTestGivesAStarredOutputTheCurrentDrive) {
    RunResult r = in_child("", [this] {
        job.params = SortParameters{};
        job.params.level1_drive = 'C';
        job.params.level2_drive = 'E';
        job.params.hard_disk_mode = 1;
        job.set_input_bytes(10);
        std::strcpy(job.params.output_name, "*:SORTED.DAT");
        int result = value_or_stop_run(final_pass_test(job, 3, 'C', 9, 1));
        std::printf("%d|%s|%s", result, job.params.file_names[1].name(), job.params.output_name);
    });
    EXPECT_EQ(r.out, "1|C:SORTED.DAT|C:SORTED.DAT");
    EXPECT_EQ(r.err, "");
}

TEST_F(SpaceCheckTest, FinalPassTestOnTheWorkingDriveChecksItsRoom) {
    // Output on the working drive C, which is too small: the output check prompts and the
    // answer moves the output to D, in both the output name and entry t.
    RunResult r = in_child("d\n", [this] {
        job.params = SortParameters{};
        job.params.level1_drive = 'C';
        job.params.level2_drive = 'E';
        job.params.hard_disk_mode = 0;
        job.set_input_bytes(6000);
        std::strcpy(job.params.output_name, "C:SORTED.DAT");
        int result = value_or_stop_run(final_pass_test(job, 3, 'C', 9, 10));
        std::printf("|%d|%s|%s", result, job.params.file_names[10].name(), job.params.output_name);
    });
    // The leading bar separates the result from the prompt text printed before it.
    EXPECT_NE(r.out.find("|1|D:SORTED.DAT|D:SORTED.DAT"), std::string::npos) << r.out;
}

}  // namespace
