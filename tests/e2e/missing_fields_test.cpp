// Delimited records that lack a key field, through the real binary: each record is warned
// about once, as it enters the job, with the field as the user numbers it; after ten
// warnings the rest are counted, and one line at the end gives the count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Tab-separated lines, read as comma-delimited: no line has a field 3 (a line with a
// comma every `with_comma` lines has one, if with_comma > 0).
std::string tab_lines(int count, int with_comma) {
    std::string all;
    for (int k = 0; k < count; ++k) {
        char line[64];
        bool comma = with_comma > 0 && k % with_comma == 0;
        std::snprintf(line, sizeof line, comma ? "%06d,x,%06d\r\n" : "%06d\tx\t%06d\r\n", (k * 7919) % count, k);
        all += line;
    }
    return all;
}

int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

struct MissingCase {
    const char* what;
    int records;
    int with_comma;             // every n-th line has the field
    int lacking;                // records without field 3
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> flags;
};

TEST(MissingKeyFields, EachRecordIsWarnedAboutOnceAndTheRestAreCounted) {
    const MissingCase cases[] = {
        {"in memory", 10000, 0, 10000, {}, {}},
        {"through merge passes", 10000, 0, 10000, {{"MORVA_MEMORY", "3000000"}}, {"-U1"}},
        {"with threads", 10000, 0, 10000, {{"MORVA_THREADS", "4"}}, {}},
        {"a few records lack it", 40, 5, 32, {}, {}},
        {"ten lack it: no count line", 10, 0, 10, {}, {}},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = tab_lines(c.records, c.with_comma);
        write_file(dir.file("IN.TXT"), input);
        std::vector<std::string> args = c.flags;
        for (const char* reply : {"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "D", "3", "C", "A", "1", "C", "A", "0"})
            args.push_back(reply);
        RunResult r = run_morva(dir, RunOptions(args, "", c.env));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const int shown = c.lacking < 10 ? c.lacking : 10;
        EXPECT_EQ(count_of(r.out, "Warning field 3 not present in the following record:\n"), shown);
        EXPECT_EQ(count_of(r.out, "not present"), shown + (c.lacking > 10 ? 1 : 0));
        if (c.lacking > 10) {
            EXPECT_NE(r.out.find("Warning field 3 not present in " + std::to_string(c.lacking) + " records.\n"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(r.files.at("OUT.TXT").size(), input.size());
    }
}

// The first warnings show their records in input order; a merge job warns as it writes.
TEST(MissingKeyFields, TheWarningShowsTheRecordAndAMergeJobWarnsOncePerRecord) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b,1,x\r\na\t2\r\nc,3,y\r\n");
    RunResult sorted = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "D", "3", "C", "A", "0"}));
    ASSERT_EQ(sorted.exit_code, 0) << sorted.err;
    EXPECT_NE(sorted.out.find("Warning field 3 not present in the following record:\na\t2\n"), std::string::npos)
        << sorted.out;
    EXPECT_EQ(count_of(sorted.out, "not present"), 1);
    EXPECT_EQ(sorted.files.at("OUT.TXT"), "b,1,x\r\nc,3,y\r\na\t2\r\n");

    write_file(dir.file("A.TXT"), "a,1\r\nb\r\nc,3\r\n");
    write_file(dir.file("B.TXT"), "a,2\r\nd\r\n");
    RunResult merged =
        run_morva(dir, RunOptions({"-Q", "M", "2", "A.TXT", "B.TXT", "AB.TXT", "D", "2", "C", "A", "0"}));
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    EXPECT_EQ(count_of(merged.out, "Warning field 2 not present in the following record:\n"), 2) << merged.out;
    EXPECT_EQ(count_of(merged.out, "not present"), 2);
    EXPECT_EQ(merged.files.at("AB.TXT").size(), 21u);
}

}  // namespace
