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

#include "control/run_driver.h"
#include "job/parameters.h"

namespace {

// A saved block of a sort job of fixed records, as checkpoint 1 leaves it.
SortParameters saved_sort_job() {
    SortParameters block;
    fill_fixed_sort_block(&block, 'q');
    block.saved_replies[0] = (char)0xFF;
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
    block.file_names[1].assign("C:WKMERGE1.DAT");
    block.file_names[2].assign("C:WKMERGE2.DAT");  // slot 3 empty: the list stops there
    block.file_names[4].assign("C:WKMERGE4.DAT");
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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace morva;

namespace {

// Starts morva in dir with a standard input that stays open until the test writes to it.
struct HeldInputRun {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

HeldInputRun start_with_held_input(const TempDir& dir, std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    HeldInputRun run;
    run.pid = fork();
    if (run.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(in[1]);
        close(out[0]);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(MORVA_BINARY)};
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    run.input = in[1];
    run.output = out[0];
    return run;
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)got);
    return text;
}

TEST(RunDriver, FinalPauseWaitsForAByteOfStandardInput) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b\r\na\r\n");
    HeldInputRun run = start_with_held_input(dir, {"-W", "-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "1",
                                                   "C", "A", "0"});
    // The job itself needs no input; the run must still be waiting for its key.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "ended without waiting for a key";
    EXPECT_EQ(write(run.input, "k", 1), 1);
    std::string out = drain(run.output);
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    close(run.input);
    close(run.output);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The clock counts whole seconds, so a job this short shows 0, or 1 when it crossed a
    // second's tick on a slow machine.
    const std::string pause = " seconds.\n\nPress Any key to continue ...";
    const std::string tail = "Elapsed time (Total) 0" + pause;
    ASSERT_GE(out.size(), tail.size());
    const std::string got = out.substr(out.size() - tail.size());
    EXPECT_TRUE(got == tail || got == "Elapsed time (Total) 1" + pause) << got;
    EXPECT_EQ(read_file(dir.file("OUT.TXT")), "a\r\nb\r\n");
}

TEST(RunDriver, CompleteJobEndsWithCodeZeroAndRemovesItsParameterFile) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b\r\na\r\n");
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "1", "C", "A", "0"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u);
    EXPECT_EQ(r.files["OUT.TXT"], "a\r\nb\r\n");
    // Only the total time: the sort fitted in memory.
    EXPECT_EQ(r.out.find("Elapsed time (Sort)"), std::string::npos);
    EXPECT_NE(r.out.find("Elapsed time (Total) "), std::string::npos);
}

TEST(RunDriver, MissingInputEndsWithCodeEight) {
    TempDir dir;
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "NONE.TXT"}, "x"));
    EXPECT_EQ(r.exit_code, 8);
}

// A merge job of IN1.DAT and IN2.DAT into OUT.DAT, as checkpoint 1 leaves it.
SortParameters saved_merge_job() {
    SortParameters block = saved_sort_job();
    block.method = 'm';
    block.mode = 'M';
    block.record_length = 0;
    block.string_count = 2;
    block.work_file_count = 2;
    block.level1_drive = 'A';
    block.level2_drive = 'B';
    block.run_table[1] = block.run_table[2] = uncounted_mark;
    block.file_names[1].assign("C:IN1.DAT");
    block.file_names[2].assign("C:IN2.DAT");
    std::strcpy(block.input_name, "C");
    return block;
}

// A damaged block that would once run (a merge job as a sort that removed its inputs, a
// pass sent to the console, records dropped) ends with code 4 and touches no file.
TEST(RunDriver, DamagedMergeJobsEndWithCodeFourAndKeepTheirInputs) {
    struct Case {
        const char* what;
        void (*damage)(SortParameters&);
        const char* err;
    } cases[] = {
        {"a method that is no job", [](SortParameters& b) { b.method = 'x'; },
         "SORTPARM.DAT is damaged: the method is none of s, q, h and m.\n"},
        {"a mode that is neither", [](SortParameters& b) { b.mode = 'Q'; }, "SORTPARM.DAT is damaged: the mode is neither S nor M.\n"},
        {"a ':' level-2 drive", [](SortParameters& b) { b.level2_drive = ':'; },
         "SORTPARM.DAT is damaged: a merge drive is not a letter from A to Z.\n"},
        {"counts below the files' records", [](SortParameters& b) { b.run_table[1] = b.run_table[2] = 1; },
         "Merge Logic Error.\n"},
        // Read as a sort whose strings are written, its passes would remove the inputs.
        {"a sort method in a merge job", [](SortParameters& b) { b.method = 'h'; },
         "SORTPARM.DAT is damaged: a work file name is none of the sort's.\n"},
        {"fewer strings than input files", [](SortParameters& b) { b.string_count = 1; },
         "SORTPARM.DAT is damaged: the string count does not fit the merge job.\n"},
        {"a record longer than 4096 bytes", [](SortParameters& b) { b.record_length = 5000; },
         "SORTPARM.DAT is damaged: the record length is out of range.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("IN1.DAT"), "a\r\nc\r\n");
        write_file(dir.file("IN2.DAT"), "b\r\nd\r\n");
        SortParameters block = saved_merge_job();
        c.damage(block);
        write_parameter_file(dir.file("SORTPARM.DAT"), block);
        RunResult r = run_morva(dir, RunOptions({"-R"}));
        EXPECT_EQ(r.exit_code, 4) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.files["IN1.DAT"], "a\r\nc\r\n") << c.what;
        EXPECT_EQ(r.files["IN2.DAT"], "b\r\nd\r\n") << c.what;
        EXPECT_TRUE(r.files.count("SORTPARM.DAT")) << c.what;
    }
    // The sound block merges.
    TempDir dir;
    write_file(dir.file("IN1.DAT"), "a\r\nc\r\n");
    write_file(dir.file("IN2.DAT"), "b\r\nd\r\n");
    write_parameter_file(dir.file("SORTPARM.DAT"), saved_merge_job());
    RunResult r = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.DAT"], "a\r\nb\r\nc\r\nd\r\n");
}

}  // namespace
