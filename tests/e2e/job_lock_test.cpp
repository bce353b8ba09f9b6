// Two jobs in one directory: while one holds the current directory or a work directory,
// a second job (new or resumed) is refused at once and touches nothing; a job killed
// outright leaves no lock behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::vector<std::string> sort_job{"S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"};
const std::string lines = "b\r\na\r\n";

// Holds the lock another job would hold on a directory, as long as it lives.
class OtherJob {
public:
    explicit OtherJob(const std::string& directory) : handle_(open(directory.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_EQ(flock(handle_, LOCK_EX | LOCK_NB), 0);
    }
    ~OtherJob() { close(handle_); }

private:
    int handle_;
};

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

std::string refusal(const std::string& directory) {
    return "Another MORVA job is running in " + real_path(directory) +
           "; wait for it to end or run this job in another directory.\n";
}

TEST(JobLock, ASecondJobInTheSameDirectoryIsRefusedAndTouchesNothing) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), lines);
    {
        OtherJob other(dir.path());
        RunResult r = run_morva(dir, RunOptions(sort_job));
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.err, refusal(dir.path()));
        EXPECT_EQ(r.out, banner_text());
        EXPECT_EQ(r.files.size(), 1u);  // IN.TXT alone

        // A resumed job likewise: its parameter file stays as it is.
        write_file(dir.file("SORTPARM.DAT"), "the other job's block");
        RunResult resumed = run_morva(dir, RunOptions({"-R"}));
        EXPECT_EQ(resumed.exit_code, 4);
        EXPECT_EQ(resumed.err, refusal(dir.path()));
        EXPECT_EQ(resumed.files.at("SORTPARM.DAT"), "the other job's block");
        std::remove(dir.file("SORTPARM.DAT").c_str());
    }
    RunResult after = run_morva(dir, RunOptions(sort_job));
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.files.at("OUT.TXT"), "a\r\nb\r\n");
}

TEST(JobLock, AJobSharingAWorkDirectoryIsRefusedBeforeItSavesItsParameters) {
    TempDir dir;
    std::string work = dir.subdir("work");
    write_file(dir.file("IN.TXT"), lines);
    OtherJob other(work);
    std::vector<std::string> args = sort_job;
    args[1] = "W";  // level-1 work files on W
    RunResult r = run_morva(dir, RunOptions(args, "", {{"MORVA_DRIVES", "W=" + work}}));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, refusal(work));
    EXPECT_EQ(r.files.size(), 1u);  // no SORTPARM.DAT
}

TEST(JobLock, AKilledJobLeavesNoLock) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), lines);
    RunResult killed = run_faulty_morva(dir, RunOptions(sort_job), "rename:1:after");
    ASSERT_EQ(killed.exit_code, 128 + 9);
    RunResult resumed = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.files.at("OUT.TXT"), "a\r\nb\r\n");
}

}  // namespace
