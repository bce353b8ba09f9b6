// Faults in the file operations, through the test build of the binary: a failed read, a
// failed close or sync and a short write each end the run with their message and exit
// code 4 and remove nothing; closed standard handles; a stale SORTPARM.TMP.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string lines = "delta\r\nalpha\r\ncharlie\r\nbravo\r\n";
const std::string sorted = "alpha\r\nbravo\r\ncharlie\r\ndelta\r\n";
const std::string memory_line = "2147483647 bytes available for all tasks.  773094096 bytes will be used by sort.\n";
const std::vector<std::string> sort_job{"S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"};

// The handle number in a write failure message depends on the handles the run inherited.
std::string without_channel(std::string text) {
    size_t at = text.find(" channel ");
    if (at == std::string::npos) return text;
    size_t digits = at + 9, end = text.find_first_not_of("0123456789", digits);
    return text.replace(digits, end - digits, "#");
}

struct FaultCase {
    const char* fault;
    std::vector<std::string> args;
    std::string err_tail;                 // the end of standard error
    std::vector<std::string> files_left;  // every file left in the directory
};

TEST(FileFaults, EachFailureEndsTheRunWithItsMessageAndRemovesNothing) {
    const std::vector<std::string> merge_job{"M", "2", "A.TXT", "B.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"};
    const FaultCase cases[] = {
        // The first reads look for the input's first line end (two for each small input: the
        // data, then its end), before the job is saved; the loading's (the first merge
        // input's) come next.
        {"read:1:fail", sort_job, "Unable to read C:IN.TXT.  Processing Terminated.\nInput/output error\n",
         {"IN.TXT"}},
        {"read:1:fail", merge_job, "Unable to read C:A.TXT.  Processing Terminated.\nInput/output error\n",
         {"A.TXT", "B.TXT"}},
        {"read:3:fail", sort_job, "Unable to read C:IN.TXT.  Processing Terminated.\nInput/output error\n",
         {"IN.TXT", "SORTPARM.DAT"}},
        {"read:3:fail", merge_job, "Unable to read C:B.TXT.  Processing Terminated.\nInput/output error\n",
         {"A.TXT", "B.TXT"}},
        {"read:5:fail", merge_job, "Unable to read C:A.TXT.  Processing Terminated.\nInput/output error\n",
         {"A.TXT", "B.TXT", "SORTPARM.DAT"}},
        // Closes: the probes of the directories that files are made in and the input after
        // its line ends were looked at (nothing was written, so a failure there means
        // nothing), SORTPARM.TMP, the input, the output.
        {"close:5:fail", sort_job, "Output error on  logged drive  channel #.\nInput/output error\n",
         {"IN.TXT", "SORTPARM.TMP"}},
        {"close:7:fail", sort_job, "Output error on C:OUT.TXT channel #.\nInput/output error\n",
         {"IN.TXT", "OUT.TXT", "SORTPARM.DAT"}},
        {"sync:1:fail", sort_job, "Output error on  logged drive  channel #.\nInput/output error\n",
         {"IN.TXT", "SORTPARM.TMP"}},
        // Writes: SORTPARM.TMP, then the output.
        {"write:1:short", sort_job, "Output error on  logged drive  channel #.\nNo space left on device\n",
         {"IN.TXT", "SORTPARM.TMP"}},
        {"write:2:short", sort_job, "Output error on  output drive  channel #.\nNo space left on device\n",
         {"IN.TXT", "OUT.TXT", "SORTPARM.DAT"}},
        {"rename:1:fail", sort_job, "Unable to create SORTPARM.DAT.  Processing Terminated.\nInput/output error\n",
         {"IN.TXT"}},
    };
    for (const FaultCase& c : cases) {
        TempDir dir;
        write_file(dir.file("IN.TXT"), lines);
        write_file(dir.file("A.TXT"), "alpha\r\ncharlie\r\n");
        write_file(dir.file("B.TXT"), "bravo\r\n");
        if (c.args[0] == "S") {
            std::remove(dir.file("A.TXT").c_str());
            std::remove(dir.file("B.TXT").c_str());
        } else {
            std::remove(dir.file("IN.TXT").c_str());
        }
        RunResult r = run_faulty_morva(dir, RunOptions(c.args), c.fault);
        std::string what = std::string(c.fault) + " " + c.args[0];
        EXPECT_EQ(r.exit_code, 4) << what << r.err;
        std::string err = without_channel(r.err);
        ASSERT_GE(err.size(), c.err_tail.size()) << what << r.err;
        EXPECT_EQ(err.substr(err.size() - c.err_tail.size()), c.err_tail) << what;
        std::vector<std::string> left;
        for (const auto& [name, contents] : r.files) left.push_back(name);
        EXPECT_EQ(left, c.files_left) << what;
        if (r.files.count("IN.TXT")) {
            EXPECT_EQ(r.files.at("IN.TXT"), lines) << what;
        } else {
            EXPECT_EQ(r.files.at("A.TXT"), "alpha\r\ncharlie\r\n") << what;
        }
    }
}

TEST(FileFaults, AFailedReadOfTheParameterFileIsReported) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), lines);
    RunResult stopped = run_faulty_morva(dir, RunOptions(sort_job), "rename:1:after");
    ASSERT_EQ(stopped.exit_code, 128 + 9);
    RunResult r = run_faulty_morva(dir, RunOptions({"-R"}), "read:1:fail");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "Unable to read sortparm.dat.  Processing Terminated.\nInput/output error\n");
    EXPECT_EQ(r.files.count("SORTPARM.DAT"), 1u);
}

// The job given wholly by arguments, run by a shell that closes some standard handles first.
RunResult run_with_closed(const TempDir& dir, const std::string& redirections) {
    std::string line = "exec \"$0\"";
    for (const std::string& a : sort_job) line += " " + a;
    return run_program(dir, {"/bin/sh", "-c", line + " " + redirections, MORVA_BINARY}, RunOptions());
}

TEST(StandardHandles, ClosedOnesAreNeverGivenToADataFile) {
    for (const char* closed : {"<&-", ">&-", "<&- >&-", "2>&-"}) {
        TempDir dir;
        write_file(dir.file("IN.TXT"), lines);
        RunResult r = run_with_closed(dir, closed);
        EXPECT_EQ(r.exit_code, 0) << closed << r.err;
        EXPECT_EQ(r.files.at("OUT.TXT"), sorted) << closed;
        EXPECT_EQ(r.files.size(), 2u) << closed;  // no SORTPARM.TMP, no SORTPARM.DAT
    }
}

// Console data whose reading fails (standard input a directory: every read fails) is no
// end of the data: the run ends as for any failed read, before an output is written.
TEST(StandardHandles, AFailedReadOfConsoleDataEndsTheRun) {
    for (int record_length : {0, 3}) {
        TempDir dir;
        std::string line = "exec \"$0\" S C C :X OUT.DAT " +
                           std::string(record_length ? "F 3" : "V") + " 1 3 C A 0 < .";
        RunResult r = run_program(dir, {"/bin/sh", "-c", line, MORVA_BINARY}, RunOptions());
        EXPECT_EQ(r.exit_code, 4) << record_length << r.err;
        const std::string tail = "Unable to read :X.  Processing Terminated.\nIs a directory\n";
        ASSERT_GE(r.err.size(), tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << record_length;
        EXPECT_EQ(r.files.count("OUT.DAT"), 0u) << record_length;
    }
}

TEST(ParameterFiles, AStaleTemporaryFileIsReplacedByTheNextSave) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), lines);
    write_file(dir.file("SORTPARM.TMP"), std::string(20000, 'z'));
    RunResult r = run_morva(dir, RunOptions(sort_job));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), sorted);
    EXPECT_EQ(r.files.size(), 2u);
}

// A merge of A.TXT and B.TXT into OUT.TXT, stopped by the fault.
RunResult stop_small_merge(const TempDir& dir, const char* fault) {
    write_file(dir.file("A.TXT"), "alpha\r\ncharlie\r\n");
    write_file(dir.file("B.TXT"), "bravo\r\n");
    const std::vector<std::string> merge_job{"M", "2", "A.TXT", "B.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"};
    return run_faulty_morva(dir, RunOptions(merge_job), fault);
}

// Stopped once the final pass had marked the job merged (SORTPARM.DAT saved at the end
// of the job, at start of the pass and as merged: the third rename): -R only cleans up,
// prints the end lines and ends with exit code 0.
TEST(ParameterFiles, AJobStoppedAfterItsMergeIsFinishedByResuming) {
    TempDir dir;
    RunResult stopped = stop_small_merge(dir, "rename:3:after");
    ASSERT_EQ(stopped.exit_code, 128 + 9);
    std::string block = stopped.files.at("SORTPARM.DAT");
    ASSERT_EQ(block.size(), 10532u);
    EXPECT_EQ(block[10525], 1);  // the merge is done
    RunResult r = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Pass "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("End Merge.  3 records written." + std::string(31, ' ') + "\nMerge Complete.\nElapsed time (Total) "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.files.at("OUT.TXT"), "alpha\r\nbravo\r\ncharlie\r\n");
}

// A block marked merged while the output was never written would end the run with its
// end lines and exit code 0, and a sort's clean-up would remove the strings.
TEST(ParameterFiles, AJobMarkedMergedWithoutItsOutputIsRefused) {
    TempDir dir;
    RunResult stopped = stop_small_merge(dir, "rename:2:after");
    ASSERT_EQ(stopped.exit_code, 128 + 9);
    ASSERT_EQ(stopped.files.count("OUT.TXT"), 0u);
    std::string block = stopped.files.at("SORTPARM.DAT");
    block[10525] = 1;
    write_file(dir.file("SORTPARM.DAT"), block);
    RunResult r = run_morva(dir, RunOptions({"-R"}));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "SORTPARM.DAT is damaged: the job is marked merged but its output is missing.\n");
    EXPECT_EQ(r.files.size(), 3u);  // the inputs and the block
}

}  // namespace
