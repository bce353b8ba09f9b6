// A thread that cannot be started, whichever it is: a worker of the run's pool (made as the
// run starts), or a helper that a merge pass starts to write behind or read ahead (a helper
// missing would leave the pass waiting for it). Each stops the run with the same message
// and exit code 4, the input whole and no output written; -R (or the job again, before the
// first checkpoint) then gives the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string sorted_lines(int count, unsigned seed) {
    std::vector<std::string> lines;
    unsigned state = seed;
    for (int k = 0; k < count; ++k) {
        state = state * 1103515245u + 12345u;
        lines.push_back(std::to_string(10000000 + state % 90000000) + " line " + std::to_string(k) + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

TEST(ThreadStarts, EachFailedStartStopsTheRunAndTheJobResumesToItsOutput) {
    // Strings of 190 records dealt over work files, merged on four threads: three workers
    // start as the run starts (the passes merge in groups and ranges on them).
    const std::vector<std::string> sort_job{"-U1", "S", "C", "C", "IN.DAT", "OUT.DAT", "F", "100", "1", "100", "B", "D", "0"};
    // Two files of lines merged to one line a key: the pass starts its helpers after the
    // workers, one to write behind and two to read ahead.
    const std::vector<std::string> merge_job{"--unique", "M", "2", "A.TXT", "B.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"};
    const std::vector<std::pair<std::string, std::string>> env{{"MORVA_THREADS", "4"}, {"MORVA_MEMORY", "2000000"}};
    const std::string message = "Unable to start a thread.  Processing Terminated.\nResource temporarily unavailable\n";
    const std::string large = random_records(20000, 3);
    const std::string a = sorted_lines(30000, 5), b = sorted_lines(30000, 6);
    struct Case {
        const char* what;
        const char* fault;
        bool merge;
    };
    const Case cases[] = {
        {"the first worker", "thread:1:fail", false},
        {"the last worker", "thread:3:fail", false},
        {"the pass's writer", "thread:4:fail", true},
        {"the pass's first reader", "thread:5:fail", true},
        {"the pass's second reader", "thread:6:fail", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string output = c.merge ? "OUT.TXT" : "OUT.DAT";
        if (c.merge) {
            write_file(dir.file("A.TXT"), a);
            write_file(dir.file("B.TXT"), b);
        } else {
            write_file(dir.file("IN.DAT"), large);
        }
        const std::vector<std::string>& job = c.merge ? merge_job : sort_job;
        RunResult stopped = run_faulty_morva(dir, RunOptions(job, "", env), c.fault);
        EXPECT_EQ(stopped.exit_code, 4) << c.what << stopped.err;
        ASSERT_GE(stopped.err.size(), message.size()) << c.what << stopped.err;
        EXPECT_EQ(stopped.err.substr(stopped.err.size() - message.size()), message) << c.what;
        // The message is printed once, where the run stops.
        EXPECT_EQ(stopped.err.find("Unable to start"), stopped.err.rfind("Unable to start")) << c.what;
        EXPECT_EQ(stopped.files.count(output), 0u) << c.what;
        EXPECT_EQ(stopped.files.count("SORTPARM.DAT"), 1u) << c.what;
        if (c.merge) {
            EXPECT_TRUE(stopped.files.at("A.TXT") == a && stopped.files.at("B.TXT") == b) << c.what;
        } else {
            EXPECT_TRUE(stopped.files.at("IN.DAT") == large) << c.what;
        }

        RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", env));
        EXPECT_EQ(resumed.exit_code, 0) << c.what << resumed.err;
        ASSERT_EQ(resumed.files.count(output), 1u) << c.what;
        // The job run whole without the fault gives the same output.
        TempDir fresh;
        for (const char* name : {"A.TXT", "B.TXT", "IN.DAT"})
            if (stopped.files.count(name) == 1) write_file(fresh.file(name), stopped.files.at(name));
        RunResult whole = run_morva(fresh, RunOptions(job, "", env));
        ASSERT_EQ(whole.exit_code, 0) << c.what << whole.err;
        EXPECT_TRUE(resumed.files.at(output) == whole.files.at(output)) << c.what;
        if (!c.merge) {
            EXPECT_TRUE(resumed.files.at(output) == sorted_records(large)) << c.what;
        }
    }
}

}  // namespace
