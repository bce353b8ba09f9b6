// The output's directory is checked before the first record is read: a missing directory,
// or one the user may not write, ends the run with the failed create's message at once,
// leaving nothing behind (a resumed job keeps its parameter file for a later -R).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string numbered_lines(int count) {
    std::string all;
    for (int k = 0; k < count; ++k) all += std::to_string((k * 7919) % count + 100000) + " line\r\n";
    return all;
}

std::vector<std::string> with_job(std::vector<std::string> words, const std::string& output) {
    for (const std::string& reply : {output, std::string("V"), std::string("1"), std::string("8"), std::string("C"),
                                     std::string("A"), std::string("0")})
        words.push_back(reply);
    return words;
}

TEST(OutputPlace, AMissingDirectoryIsFoundBeforeTheFirstRecordIsRead) {
    const struct {
        const char* what;
        std::vector<std::string> head;
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
        {"a sort in memory", {"-Q", "S", "C", "C", "IN.TXT"}, {}},
        {"a sort through merge passes", {"-Q", "-U1", "S", "C", "C", "IN.TXT"}, {{"MORVA_MEMORY", "3000000"}}},
        {"a merge job", {"-Q", "M", "2", "IN.TXT", "IN.TXT"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("IN.TXT"), numbered_lines(20000));
        RunResult r = run_morva(dir, RunOptions(with_job(c.head, "NODIR/OUT.TXT"), "", c.env));
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.err, "Unable to create C:NODIR/OUT.TXT.  Processing Terminated.\nNo such file or directory\n");
        EXPECT_EQ(r.out.find("sorting"), std::string::npos) << r.out;
        EXPECT_EQ(r.files.size(), 1u) << "only the input is left";
    }
}

// As another user when the tests run as root, whom a directory's modes do not stop.
TEST(OutputPlace, ADirectoryTheUserMayNotWriteIsFoundFirst) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    write_file(dir.file("IN.TXT"), numbered_lines(2000));
    chmod(dir.file("IN.TXT").c_str(), 0644);
    const std::string closed = dir.subdir("closed");
    chmod(closed.c_str(), 0555);
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(MORVA_BINARY);
    for (const std::string& word : with_job({"-Q", "S", "C", "C", "IN.TXT"}, "CLOSED/OUT.TXT")) argv.push_back(word);
    RunResult r = run_program(dir, argv, {});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_EQ(r.err, "Unable to create C:CLOSED/OUT.TXT.  Processing Terminated.\nPermission denied\n");
    EXPECT_EQ(r.files.size(), 1u) << "only the input is left";
}

// A job stopped at its final pass whose output directory went away meanwhile: -R stops
// before it reads a record and keeps the job for a later -R, which ends it once the
// directory is back.
TEST(OutputPlace, AResumedJobChecksTheOutputsDirectoryFirst) {
    TempDir dir;
    const std::string input = numbered_lines(20000);
    write_file(dir.file("IN.TXT"), input);
    const std::string out = dir.subdir("OUTDIR");
    RunResult stopped = run_morva(dir, RunOptions(with_job({"-Q", "-U1", "S", "C", "C", "IN.TXT"}, "D:OUT.TXT"), "",
                                                  {{"MORVA_MEMORY", "3000000"}, {"MORVA_DRIVES", "D=" + out + ",1000"}}));
    ASSERT_EQ(stopped.exit_code, 4) << stopped.err;
    ASSERT_EQ(rmdir(out.c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> drives{{"MORVA_DRIVES", "D=" + out}};
    RunResult refused = run_morva(dir, RunOptions({"-R"}, "", drives));
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_NE(refused.err.find("Unable to create D:OUT.TXT.  Processing Terminated.\nNo such file or directory\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.files.count("SORTPARM.DAT"), 1u);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", drives));
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(read_file(out + "/OUT.TXT").size(), input.size());
}

}  // namespace
