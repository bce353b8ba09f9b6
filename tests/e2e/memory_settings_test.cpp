// The -U and -F settings through the real binary, on a memory figure of 2,147,483,647 bytes
// (MORVA_MEMORY): percentages up to 100, kilobytes above it used as they stand, the lines
// the plan prints for each, and a figure in kilobytes too small for the job refused with
// the parameter file kept for -R.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string memory = "2147483647";

std::string plan_line(const std::string& share) {
    return memory + " bytes available for all tasks.  " + share + " bytes will be used by sort.\n";
}

// 6,000 lines of 20 bytes with unique keys in their first eight characters: 120,000 bytes,
// more than two thirds of a share of 101K, less than that of 5,000K.
std::vector<std::string> input_lines() {
    std::vector<std::string> lines;
    for (int k = 0; k < 6000; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "%08d line %05d.", (k * 7919) % 6000, k);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> line_job(const std::string& flag) {
    return {"--no-progress", flag, "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"};
}

TEST(MemorySettings, PercentagesAndKilobytesGiveTheAnnouncedShare) {
    struct Case {
        const char* flag;
        std::string lines;  // standard error before the sort's own lines
        bool merged;        // the share is too small for the input: strings and a merge
    };
    const std::string defaults = plan_line("773094096");
    const Case cases[] = {
        {"-U1", plan_line("21474836"), false},
        {"-U100", plan_line("2147483600"), false},
        {"-U101", plan_line("103424"), true},
        {"-U5000", plan_line("5120000"), false},
        {"-U20000", plan_line("20480000"), false},
        {"-U21000", plan_line("21504000"), false},
        {"-U3000000", "3000000K bytes of memory is not available, using 2076129K.\n" + plan_line("2126008764"), false},
        {"-F1", plan_line("2126008764"), false},
        {"-F100", "Memory setting too small, using defaults.\n" + defaults, false},
        {"-F101", plan_line("2147380223"), false},
        {"-F20000", plan_line("2127003647"), false},
        {"-F2097000", plan_line("155647"), true},
        {"-F3000000", "Not enough memory to leave 3000000K free, using defaults.\n" + defaults, false},
    };
    std::vector<std::string> lines = input_lines();
    const std::string input = joined(lines);
    std::sort(lines.begin(), lines.end());
    const std::string expected = joined(lines);
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("IN.TXT"), input);
        RunResult r = run_morva(dir, RunOptions(line_job(c.flag), "", {{"MORVA_MEMORY", memory}}));
        EXPECT_EQ(r.exit_code, 0) << c.flag << r.err;
        EXPECT_TRUE(r.files["OUT.TXT"] == expected) << c.flag;
        EXPECT_EQ(r.err.substr(0, c.lines.size()), c.lines) << c.flag;
        EXPECT_EQ(r.err.substr(c.lines.size()), c.merged ? "" : "Sort Complete.\n") << c.flag;
        EXPECT_EQ(r.out.find("Pass 1.") != std::string::npos, c.merged) << c.flag << r.out;
    }
}

// Records of 4,096 bytes (keyed by their first 255, which differ) need a share of 13K (three pointers and their buffer); leaving
// 2,097,140K of 2,147,483,647 bytes gives 12,287 bytes. The job stops before it reads its
// input, and -R with a larger share sorts it.
TEST(MemorySettings, KilobytesBelowWhatTheJobNeedsAreRefused) {
    Random random(5);
    std::vector<std::string> records;
    for (int k = 0; k < 10; ++k) {
        std::string record;
        for (int b = 0; b < 4096; ++b) record += (char)random.next(256);
        records.push_back(record);
    }
    std::string input;
    for (const std::string& record : records) input += record;
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    });
    std::string expected;
    for (const std::string& record : records) expected += record;

    TempDir dir;
    write_file(dir.file("IN.DAT"), input);
    const std::vector<std::string> args{"--no-progress", "-F2097140", "S", "C", "C", "IN.DAT", "OUT.DAT", "F",
                                        "4096", "1", "255", "B", "A", "0"};
    RunResult refused = run_morva(dir, RunOptions(args, "", {{"MORVA_MEMORY", memory}}));
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_EQ(refused.err, "Not enough memory to leave 2097140K free: 11K is less than the 13K this job needs.\n");
    EXPECT_EQ(refused.files.count("OUT.DAT"), 0u);
    EXPECT_EQ(refused.files.count("SORTPARM.DAT"), 1u);

    // Leaving 2,097,139K free gives 13,311 bytes: enough.
    RunResult resumed = run_morva(dir, RunOptions({"--no-progress", "-F2097139", "-R"}, "", {{"MORVA_MEMORY", memory}}));
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.err.substr(0, plan_line("13311").size()), plan_line("13311"));
    EXPECT_TRUE(resumed.files["OUT.DAT"] == expected);
}

}  // namespace
