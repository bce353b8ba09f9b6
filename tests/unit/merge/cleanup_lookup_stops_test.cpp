// The clean-ups of a run (the parameter files, the copies of stream inputs, the work files)
// and the take-up of a stream's copy under -R look names up: one that fails with an I/O
// error comes back from each as its stop (the message naming what was looked up, exit
// code 4, on standard error), nothing past it removed, and the same routine does its work
// once the look-up succeeds.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "disk/input_spool.h"
#include "disk/parameter_file.h"
#include "fault_injection.h"
#include "job/job.h"
#include "merge/work_files.h"
#include "platform/status.h"
#include "test_support.h"

using namespace morva;

namespace {

class CleanUpLookUpStops : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        char buffer[PATH_MAX];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        here = buffer;
        setenv("MORVA_DRIVES", ("W=" + here).c_str(), 1);
        job.params.method = 's';
        job.params.level1_drive = 'W';
        job.params.level2_drive = 'W';
        std::strcpy(job.params.input_name, "W:IN.TXT");
        std::strcpy(job.params.output_name, "W:OUT.TXT");
    }
    void TearDown() override {
        remove_fault();
        unsetenv("MORVA_DRIVES");
        ASSERT_EQ(chdir("/"), 0);
    }
    TempDir dir;
    std::string here;  // the directory as the system spells it
    Job job;
};

TEST_F(CleanUpLookUpStops, EachCleanUpReturnsTheStopOfTheLookUpThatFailed) {
    Job& run = job;
    const struct {
        const char* what;
        FaultOperation operation;
        long call;
        const char* looked_up;  // what the message names; a leading "@" stands for the directory
        const char* kept;       // a file the stop leaves in place, "" for none
        std::function<Status()> use;
    } cases[] = {
        {"the parameter files", FaultOperation::getcwd, 1, "the current directory", "SORTPARM.DAT",
         [] { return delete_parameter_files(); }},
        {"the parameter files, the names' file", FaultOperation::getcwd, 3, "the current directory", "SORTPARM.DAT",
         [] { return delete_parameter_files(); }},
        {"the stale parameter copy", FaultOperation::getcwd, 1, "the current directory", "SORTPARM.TMP",
         [] { return remove_stale_parameter_copy(); }},
        {"the inputs' copies", FaultOperation::getcwd, 1, "the current directory", "WKSPOOL0.DAT", [&run] {
             run.input_copies = {"WKSPOOL0.DAT"};
             return remove_input_copies(run);
         }},
        {"a stream's copy taken up, its kind", FaultOperation::lstat, 1, "@/WKSPOOL0.DAT", "",
         [&run] { return take_up_spooled_input(run, "IN.PIPE", "WKSPOOL0.DAT").status(); }},
        {"a stream's copy taken up, its path", FaultOperation::getcwd, 2, "the current directory", "",
         [&run] { return take_up_spooled_input(run, "IN.PIPE", "WKSPOOL0.DAT").status(); }},
        {"the leftover work files", FaultOperation::lstat, 1, "@/WKMERGE1.DAT", "WKMERGE1.DAT",
         [&run] { return remove_leftover_work_files(run); }},
        {"the leftover work files, the output's name", FaultOperation::opendir, 1, "@", "WKMERGE1.DAT",
         [&run] { return remove_leftover_work_files(run); }},
        {"the work files after the final pass", FaultOperation::lstat, 1, "@/WKMERGE1.DAT", "WKMERGE1.DAT", [&run] {
             run.params.file_names[1].assign("W:WKMERGE1.DAT");
             return remove_work_files(run);
         }},
        {"the other level's work files", FaultOperation::opendir, 1, "@", "WKMERGE1.DAT", [&run] {
             run.params.file_names[1].assign("W:WKMERGE1.DAT");
             return remove_other_level_files(run, 10);
         }},
    };
    for (const auto& c : cases) {
        for (const char* file : {"SORTPARM.DAT", "SORTPARM.TMP", "WKSPOOL0.DAT", "WKMERGE1.DAT"})
            write_file(dir.file(file), "x");
        install_fault({c.operation, c.call, FaultAction::fail});
        const Status stopped = c.use();
        remove_fault();
        const std::string what = c.looked_up[0] == '@' ? here + (c.looked_up + 1) : c.looked_up;
        ASSERT_TRUE(stopped.stopped()) << c.what;
        expect_lookup_stop(stopped, what, c.what);
        if (c.kept[0] != 0) {
            EXPECT_TRUE(file_exists(dir.file(c.kept))) << c.what;
        }
        EXPECT_TRUE(c.use().is_ok()) << c.what << ": the next look-up is the system's again";
        if (c.kept[0] != 0) {
            EXPECT_FALSE(file_exists(dir.file(c.kept))) << c.what << ": removed once it can be";
        }
    }
}

}  // namespace

namespace {

// Under -R the copy of a stream is the job's own file: a link planted at its name (to a
// file or to nothing) is refused, not read as the job's input; a regular copy is taken.
TEST_F(CleanUpLookUpStops, AStreamsCopyThatIsALinkIsNotTakenUp) {
    Job run;
    write_file(dir.file("OTHER.DAT"), "not the job's\n");
    for (const char* target : {"OTHER.DAT", "NOWHERE.DAT"}) {
        ASSERT_EQ(symlink(target, "WKSPOOL0.DAT"), 0);
        Result<bool> taken = take_up_spooled_input(run, "IN.PIPE", "WKSPOOL0.DAT");
        ASSERT_FALSE(taken.is_ok()) << target;
        EXPECT_EQ(taken.status().exit_code(), 4);
        EXPECT_EQ(taken.status().message(),
                  "WKSPOOL0.DAT is a link or another user's file: not read.  Processing Terminated.\n");
        ASSERT_EQ(unlink("WKSPOOL0.DAT"), 0);
    }
    write_file(dir.file("WKSPOOL0.DAT"), "the copy\n");
    Result<bool> taken = take_up_spooled_input(run, "IN.PIPE", "WKSPOOL0.DAT");
    ASSERT_TRUE(taken.is_ok());
    EXPECT_TRUE(taken.value());
}

}  // namespace
