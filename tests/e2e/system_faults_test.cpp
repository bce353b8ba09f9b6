// Failing system calls beyond the data files' reads and writes, through the test build of
// the binary: a look-up of the current directory, of a name, of a directory or of a file
// system that fails with an I/O error, a directory lock that fails, a thread that cannot
// be started and a work file whose end cannot be found each stop the run with their
// message and exit code 4, where going on would take a file for missing or write a file
// from its start; resumed (or run again, before the first checkpoint) without the fault,
// the job gives its output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string lines = "delta\r\nalpha\r\ncharlie\r\nbravo\r\n";
const std::string sorted = "alpha\r\nbravo\r\ncharlie\r\ndelta\r\n";

struct SystemFault {
    const char* what;
    const char* fault;
    std::vector<std::string> args;
    Environment env;
    bool large;                 // the input: 20,000 fixed records (else the four lines)
    std::string err_tail;       // the end of standard error; "@" stands for the directory
    bool saved;                 // SORTPARM.DAT is left for -R
};

std::string replaced(std::string text, const std::string& directory) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, directory);
    return text;
}

TEST(SystemFaults, EachStopsTheRunWithItsMessageAndTheJobResumesToItsOutput) {
    const std::vector<std::string> sort_job{"S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"};
    // The sort onto its own input, its output typed in lower case (found case-blind).
    const std::vector<std::string> onto_input{"S", "C", "C", "IN.TXT", "in.txt", "V", "1", "10", "C", "A", "0"};
    // Strings of 190 records dealt over nine work files: each merge pass appends to them.
    const std::vector<std::string> large_job{"-U1", "S", "C", "C", "IN.DAT", "OUT.DAT", "F", "100", "1", "100",
                                             "B", "D", "0"};
    const Environment one_thread{{"MORVA_THREADS", "1"}, {"MORVA_MEMORY", "2000000"}};
    const Environment four_threads{{"MORVA_THREADS", "4"}, {"MORVA_MEMORY", "2000000"}};
    const SystemFault cases[] = {
        {"current directory", "getcwd:1:fail", sort_job, {}, false,
         "Unable to look up the current directory.  Processing Terminated.\nInput/output error\n", false},
        {"lock", "flock:1:fail", sort_job, {}, false,
         "Unable to lock @.  Processing Terminated.\nInput/output error\n", false},
        // The directory is read for the output's case-blind match.
        {"directory", "opendir:1:fail", onto_input, {}, false,
         "Unable to look up @.  Processing Terminated.\nInput/output error\n", false},
        {"free space", "statvfs:1:fail", sort_job, {}, false,
         "Unable to look up @.  Processing Terminated.\nInput/output error\n", true},
        // Looked at after the job was saved: the input found as the output.
        {"name", "stat:1:fail@rename:1", onto_input, {}, false,
         "Unable to look up @/IN.TXT.  Processing Terminated.\nInput/output error\n", true},
        // Once the job is saved as merged: the complete temporary output would be taken
        // for missing and left where it is, the run ending as if it were in place.
        {"temporary output", "stat:1:fail@rename:2", onto_input, {}, false,
         "Unable to look up @/IN.TXT.MORVA-TMP.  Processing Terminated.\nInput/output error\n", true},
        // The first work file a merge pass reopens to append a string to.
        {"end of a work file", "lseek:1:fail@rename:2", large_job, one_thread, true,
         "Output error on  work drive  channel #.\nInput/output error\n", true},
        // Before the passes, the spare work files of the level the next pass writes: each
        // name is checked against the input's.
        {"a spare work file's check", "lstat:2:fail@rename:2", large_job, four_threads, true,
         "Unable to look up @/IN.DAT.  Processing Terminated.\nInput/output error\n", true},
        // A pass that merges its groups side by side: the output of its first group, and
        // that group's first input. The pass stops there, as one thread would, and does
        // not merge those groups itself instead.
        {"a side merge's output", "lstat:1:fail@rename:3", large_job, four_threads, true,
         "Unable to look up @/WKMERGEA.DAT.  Processing Terminated.\nInput/output error\n", true},
        {"a side merge's input", "lstat:3:fail@rename:3", large_job, four_threads, true,
         "Unable to look up @/WKMERGE1.DAT.  Processing Terminated.\nInput/output error\n", true},
        // The final pass, merged in ranges by four threads: its first input, after the
        // checkpoint before it and the removal of the last pass's inputs.
        {"a ranged final pass's input", "lstat:23:fail@rename:5", large_job, four_threads, true,
         "Unable to look up @/WKMERGE1.DAT.  Processing Terminated.\nInput/output error\n", true},
        {"thread", "thread:1:fail", large_job, four_threads, true,
         "Unable to start a thread.  Processing Terminated.\nResource temporarily unavailable\n", true},
    };
    const std::string large = random_records(20000, 3);
    for (const SystemFault& c : cases) {
        TempDir dir;
        if (c.large) write_file(dir.file("IN.DAT"), large);
        else write_file(dir.file("IN.TXT"), lines);
        const std::string input = c.large ? "IN.DAT" : "IN.TXT";
        const std::string output = c.args[c.large ? 5 : 4] == "in.txt" ? "IN.TXT" : c.large ? "OUT.DAT" : "OUT.TXT";
        const std::string expected = c.large ? sorted_records(large) : sorted;

        RunResult stopped = run_faulty_morva(dir, RunOptions(c.args, "", c.env), c.fault);
        EXPECT_EQ(stopped.exit_code, 4) << c.what << stopped.err;
        std::string err = stopped.err;
        // The handle number of a write failure depends on the handles the run inherited.
        if (size_t at = err.find(" channel "); at != std::string::npos) {
            size_t digits = at + 9, end = err.find_first_not_of("0123456789", digits);
            err.replace(digits, end - digits, "#");
        }
        const std::string tail = replaced(c.err_tail, dir.path());
        ASSERT_GE(err.size(), tail.size()) << c.what << stopped.err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << c.what;
        EXPECT_EQ(stopped.files.count("SORTPARM.DAT"), c.saved ? 1u : 0u) << c.what;
        // Nothing the user had is lost: the input is whole, the output not yet there.
        if (output != input) {
            EXPECT_EQ(stopped.files.count(output), 0u) << c.what;
        }
        EXPECT_EQ(stopped.files.at(input), c.large ? large : lines) << c.what;

        RunResult resumed = run_morva(dir, RunOptions(c.saved ? std::vector<std::string>{"-R"} : c.args, "", c.env));
        EXPECT_EQ(resumed.exit_code, 0) << c.what << resumed.err;
        ASSERT_EQ(resumed.files.count(output), 1u) << c.what;
        EXPECT_TRUE(resumed.files.at(output) == expected) << c.what;
        for (const auto& [name, contents] : resumed.files)
            EXPECT_TRUE(name == input || name == output || name.rfind("SORTPARM.", 0) == 0) << c.what << ": " << name;
    }
}

// Failures the run goes on after, since what the call would tell is only a help: a seek
// for a string's start that the merge passes check again, the status of a file read
// (the wide read is then not taken), the clock. The output is that of a run without them.
TEST(SystemFaults, FailuresThatChangeNothingLeaveTheOutputAsItIs) {
    const std::vector<std::string> large_job{"-U1", "S", "C", "C", "IN.DAT", "OUT.DAT", "F", "100", "1", "100",
                                             "B", "D", "0"};
    const std::string large = random_records(20000, 3);
    for (const char* fault : {"lseek:1:fail", "lseek:9:fail", "fstat:4:fail", "fstat:10:fail", "time:1:fail"}) {
        TempDir dir;
        write_file(dir.file("IN.DAT"), large);
        RunResult r = run_faulty_morva(dir, RunOptions(large_job, "", {{"MORVA_THREADS", "4"}, {"MORVA_MEMORY", "2000000"}}),
                                       fault);
        EXPECT_EQ(r.exit_code, 0) << fault << r.err;
        ASSERT_EQ(r.files.count("OUT.DAT"), 1u) << fault;
        EXPECT_TRUE(r.files.at("OUT.DAT") == sorted_records(large)) << fault;
    }
}

}  // namespace
