// The spread sort's driver (contrib/slurm/morva-dsort) run end to end, through Slurm or with
// --local: its output against one --stable (or --unique) run, a task that fails once and
// is submitted again, and a driver started again that runs only the tasks not done.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace dsort_cases {

// Takes front by value, so the caller's list stays as it was and one job or extra list can serve
// several runs. Calls nest to build a command line from left to right, which matters because the
// driver's options go before the file names and the job.
inline std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// Runs morva-dsort in dir; extra holds its options.
inline RunResult dsort(const TempDir& dir, const std::vector<std::string>& extra, const std::string& input,
                       const std::string& output, const std::vector<std::string>& job) {
    // The time limit covers the whole driver run, with the tasks it waits for. The input and
    // output are handed over as full paths from dir.file, while one_sort gives morva bare names.
    RunOptions options;
    options.timeout_seconds = 240;
    return run_program(dir, with(with({MORVA_DSORT}, extra), with({dir.file(input), dir.file(output)}, job)), options);
}

// Gives the bytes that the driver's output must equal. It expects exit code 0, so it suits only
// input that ends on a whole record; lines_as_one_run expects 4 and calls run_morva itself. Each
// call writes ONE.OUT again.
inline std::string one_sort(const TempDir& dir, const std::string& flag, const std::string& input,
                            const std::vector<std::string>& job) {
    RunResult r = run_morva(dir, RunOptions(with({flag, "S", "C", "C", input, "ONE.OUT"}, job)));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir.file("ONE.OUT"));
}

// A morva for the tasks that makes the first routing task of slice `slice` fail once (a
// write fails through the fault seam), and counts every run in dir/RUNS.
inline std::string failing_once_morva(const TempDir& dir, int slice) {
    // The script knows its task by the name of its working directory: slice 1 gives r001. It adds
    // that name to RUNS before anything can fail, so the failing run is counted too. mkdir is both
    // test and mark: it succeeds once, and that run alone gets the faulty binary. Later runs find
    // FAILED and go on to the normal one, even if this function has written the script again in
    // the same dir. exec hands morva's own exit code to the driver.
    const std::string script = dir.file("morva-once");
    char task[16];
    std::snprintf(task, sizeof task, "r%03d", slice);
    write_file(script, "#!/bin/sh\n"
                       "echo \"$(basename \"$PWD\")\" >> '" + dir.file("RUNS") + "'\n"
                       "case \"$*\" in *--partition=*)\n"
                       "  if [ \"$(basename \"$PWD\")\" = " + task + " ] && mkdir '" + dir.file("FAILED") + "' 2>/dev/null; then\n"
                       "    MORVA_FAULT=write:2:fail exec '" MORVA_FAULTY_BINARY "' \"$@\"\n"
                       "  fi;;\n"
                       "esac\n"
                       "exec '" MORVA_BINARY "' \"$@\"\n");
    chmod(script.c_str(), 0755);
    return script;
}

// Each round writes to the same OUT.DAT, so the later ones also replace an existing output.
// Contents are compared inside EXPECT_TRUE, since EXPECT_EQ would print both whole files on a
// mismatch.
inline void benchmark_records_as_one_run(const std::vector<std::string>& mode) {
    TempDir dir;
    ASSERT_EQ(run_program(dir, {MORVA_SBGEN, "-a", "-s", "30000", dir.file("IN.DAT")}, RunOptions()).exit_code, 0);
    const std::vector<std::string> job{"F", "100", "1", "10", "C", "A", "0"};
    const std::string one = one_sort(dir, "--stable", "IN.DAT", job);
    for (int ranges : {1, 3, 8}) {
        RunResult r = dsort(dir, with(mode, {"--ranges=" + std::to_string(ranges), "--morva=" MORVA_BINARY}),
                            "IN.DAT", "OUT.DAT", job);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file("OUT.DAT")) == one) << ranges << " ranges";
        EXPECT_FALSE(file_exists(dir.file("OUT.DAT.dsort"))) << "the work directory is removed";
    }
}

// The two-byte key repeats often over 20000 lines, while the number k makes each line different.
// Two tied lines in the wrong order, or another survivor under --unique, therefore change the
// output bytes.
inline void lines_as_one_run(const std::vector<std::string>& mode) {
    TempDir dir;
    Random random(11);
    std::string lines;
    for (int k = 0; k < 20000; ++k) {
        lines += std::to_string(random.next(50)) + " " + std::to_string(k) + " ";
        for (unsigned c = random.next(60); c > 0; --c) lines += random.letter();
        lines += "\r\n";
    }
    // This tail is 37 bytes long, the count in the warning expected below, and it is why both
    // programs exit with 4. Change the text and that number must follow.
    lines += "7 the last line, without its line end";
    write_file(dir.file("IN.TXT"), lines);
    for (const char* flag : {"--stable", "--unique"}) {
        const std::vector<std::string> job{"V", "1", "2", "C", "D", "0"};
        RunResult one_run = run_morva(dir, RunOptions(with({flag, "S", "C", "C", "IN.TXT", "ONE.OUT"}, job)));
        EXPECT_EQ(one_run.exit_code, 4);
        std::vector<std::string> extra = with(mode, {"--ranges=3", "--routers=4", "--morva=" MORVA_BINARY});
        // Only --unique is passed on: the driver without it is held to the order of a --stable
        // run.
        if (std::string(flag) == "--unique") extra.push_back("--unique");
        RunResult r = dsort(dir, extra, "IN.TXT", "OUT.TXT", job);
        EXPECT_EQ(r.exit_code, 4) << flag << r.err;
        EXPECT_NE(r.err.find("Warning: 37 bytes after the last line end were not sorted."), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(dir.file("OUT.TXT")) == read_file(dir.file("ONE.OUT"))) << flag;
    }
}

inline void failed_task_runs_again(const std::vector<std::string>& mode) {
    TempDir dir;
    ASSERT_EQ(run_program(dir, {MORVA_SBGEN, "20000", dir.file("IN.DAT")}, RunOptions()).exit_code, 0);
    const std::vector<std::string> job{"F", "100", "1", "10", "B", "A", "0"};
    const std::string one = one_sort(dir, "--stable", "IN.DAT", job);
    // The slice to fail must be below --routers: three routers make r000 to r002, and a higher
    // number would never match a task.
    RunResult r = dsort(dir, with(mode, {"--ranges=4", "--routers=3", "--morva=" + failing_once_morva(dir, 1)}),
                        "IN.DAT", "OUT.DAT", job);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Without this check, a run in which nothing failed could pass the comparison of the output.
    EXPECT_TRUE(file_exists(dir.file("FAILED"))) << "the fault sprang";
    EXPECT_NE(r.err.find("route: again for task 1"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.file("OUT.DAT")) == one);
}

inline void restarted_driver_runs_only_missing_tasks(const std::vector<std::string>& mode) {
    TempDir dir;
    ASSERT_EQ(run_program(dir, {MORVA_SBGEN, "-a", "20000", dir.file("IN.DAT")}, RunOptions()).exit_code, 0);
    const std::vector<std::string> job{"F", "100", "1", "10", "C", "D", "0"};
    const std::string one = one_sort(dir, "--stable", "IN.DAT", job);
    // No second attempt: the first driver gives up on slice 1 with the sample and slice 0 done.
    const std::vector<std::string> extra = with(mode, {"--ranges=3", "--routers=2", "--retries=0", "--keep"});
    RunResult first = dsort(dir, with(extra, {"--morva=" + failing_once_morva(dir, 1)}), "IN.DAT", "OUT.DAT", job);
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find("route: task 1 failed"), std::string::npos) << first.err;
    EXPECT_FALSE(file_exists(dir.file("OUT.DAT")));
    // Drops the names logged under the first driver, so that the list checked below holds the
    // second driver's runs alone.
    write_file(dir.file("RUNS"), "");
    // The FAILED directory is still there from the first driver, so slice 1 succeeds this time
    // although the script is made in the same way.
    RunResult second = dsort(dir, with(extra, {"--morva=" + failing_once_morva(dir, 1)}), "IN.DAT", "OUT.DAT", job);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(read_file(dir.file("OUT.DAT")) == one);
    // The sample and slice 0 were done: only slice 1, the range sorts and the join ran
    // (the range sorts in any order on a cluster).
    std::vector<std::string> runs;
    std::istringstream lines(read_file(dir.file("RUNS")));
    for (std::string line; std::getline(lines, line);) runs.push_back(line);
    std::sort(runs.begin(), runs.end());
    // Two routers would be r000 and r001; r000 is absent because its result was kept. A task run
    // twice would appear twice and fail the comparison as well.
    EXPECT_EQ(runs, (std::vector<std::string>{"join", "r001", "s000", "s001", "s002"}));
    // Another job in the same work directory is refused.
    RunResult other = dsort(dir, with(extra, {"--morva=" MORVA_BINARY}), "IN.DAT", "OUT.DAT",
                            {"F", "100", "1", "10", "C", "A", "0"});
    // The job differs from the kept one in a single letter, A for D. --keep matters here: the work
    // directory must outlast the second driver's success for there to be a job to clash with.
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.err.find("holds another job"), std::string::npos) << other.err;
}

inline void striped_output_as_one_run(const std::vector<std::string>& mode) {
    TempDir dir;
    ASSERT_EQ(run_program(dir, {MORVA_SBGEN, "-a", "20000", dir.file("IN.DAT")}, RunOptions()).exit_code, 0);
    const std::vector<std::string> job{"F", "100", "1", "10", "C", "A", "0"};
    const std::string one = one_sort(dir, "--stable", "IN.DAT", job);
    const std::vector<std::string> extra = with(mode, {"--ranges=3", "--striped", "--morva=" MORVA_BINARY});
    RunResult r = dsort(dir, extra, "IN.DAT", "OUT.DAT", job);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(file_exists(dir.file("OUT.DAT")));
    // Three ranges give stripes 000 to 002. Joined in number order they must equal the single run,
    // so each stripe has to continue where the one before it ends.
    const std::string stripes = read_file(dir.file("OUT.DAT.000")) + read_file(dir.file("OUT.DAT.001")) +
                                read_file(dir.file("OUT.DAT.002"));
    EXPECT_TRUE(stripes == one);
    // A stripe's name holding a file already: refused before anything runs.
    RunResult again = dsort(dir, extra, "IN.DAT", "OUT.DAT", job);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("OUT.DAT.000 is there already"), std::string::npos) << again.err;
    EXPECT_TRUE(read_file(dir.file("OUT.DAT.000")) + read_file(dir.file("OUT.DAT.001")) +
                    read_file(dir.file("OUT.DAT.002")) == one);
    // The stripes are still in place, yet the code is 2 and not the 1 of the run above: --unique
    // with --striped is turned down before the existing names matter.
    RunResult unique = dsort(dir, with(extra, {"--unique"}), "IN.DAT", "OUT.DAT", job);
    EXPECT_EQ(unique.exit_code, 2);
}

}  // namespace dsort_cases
