// Fixed records of one, two and three bytes (and five for contrast) through the real
// binary: in memory, as strings merged in one or several passes, on one thread and on
// four, as a merge job, and resumed with -R after a stop in a pass. One-byte records are
// where a work file's closing end mark (0x1A) could pass for a record, so the data holds
// many 0x1A bytes, and a 0x1A record last in its string.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Bytes drawn mostly from the end mark, NUL, 0xFF and their neighbours, the rest at random;
// the input ends with an end mark.
std::string record_bytes(size_t size, unsigned seed) {
    static const unsigned char awkward[] = {0x1A, 0x1A, 0x1A, 0x00, 0xFF, 0x19, 0x1B, 0x0D, 0x0A};
    Random random(seed);
    std::string bytes;
    for (size_t k = 0; k < size; ++k) {
        unsigned pick = random.next(2 * sizeof awkward);
        bytes += (char)(pick < sizeof awkward ? awkward[pick] : random.next(256));
    }
    if (!bytes.empty()) bytes.back() = 0x1A;
    return bytes;
}

// The records of `length` bytes in ascending binary order.
std::string sorted_by_bytes(const std::string& bytes, int length) {
    std::vector<std::string> records;
    for (size_t at = 0; at + (size_t)length <= bytes.size(); at += (size_t)length) records.push_back(bytes.substr(at, (size_t)length));
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    });
    std::string all;
    for (const std::string& r : records) all += r;
    return all;
}

// A sort of IN.DAT into OUT.DAT by the whole record, binary, ascending.
std::vector<std::string> sort_arguments(int length, const std::vector<std::string>& flags) {
    std::vector<std::string> args = flags;
    const std::string l = std::to_string(length);
    for (const char* reply : {"S", "C", "C", "IN.DAT", "OUT.DAT", "F"}) args.push_back(reply);
    for (const std::string& reply : {l, std::string("1"), l, std::string("B"), std::string("A"), std::string("0")})
        args.push_back(reply);
    return args;
}

// The run left only the files the user named (no work file, no parameter file).
void expect_only(const RunResult& r, const std::vector<std::string>& names, const std::string& label) {
    std::vector<std::string> left;
    for (const auto& file : r.files) left.push_back(file.first);
    EXPECT_EQ(left, names) << label;
}

struct SortCase {
    const char* label;
    size_t records;
    const char* memory;    // MORVA_MEMORY
    bool small;            // -U1: strings merged in passes
    int merged_up_to;      // records of up to this length go through merge passes
    const char* passes;    // the last pass those announce
};

const SortCase sort_cases[] = {
    {"in memory", 60, "2147483647", false, 0, ""},
    // Records shorter than the 8 bytes a pointer slot is planned for: more of them than
    // the fitting plan's slots, two strings and a final pass.
    {"beyond the fitting plan's slots", 120, "2147483647", false, 3, "Pass 1."},
    // 30,000 bytes of sort memory: dozens of strings, and for one-byte records a final pass
    // of inputs large enough to be merged in key ranges.
    {"several merge passes", 630000, "3000000", true, 5, "Pass 2."},
};

TEST(SmallRecords, SortToTheSortedBytesByEveryRoad) {
    for (const SortCase& c : sort_cases) {
        for (int length : {1, 2, 3, 5}) {
            const std::string input = record_bytes(c.records * (size_t)length, (unsigned)(7 + length));
            const std::string expected = sorted_by_bytes(input, length);
            ASSERT_EQ(expected.size(), input.size());
            for (const char* threads : {"1", "4"}) {
                const std::string label = std::string(c.label) + ", length " + std::to_string(length) + ", " +
                                          threads + " threads";
                TempDir dir;
                write_file(dir.file("IN.DAT"), input);
                std::vector<std::string> flags{"--no-progress"};
                if (c.small) flags.push_back("-U1");
                Environment env{{"MORVA_MEMORY", c.memory}, {"MORVA_THREADS", threads}};
                RunResult r = run_morva(dir, RunOptions(sort_arguments(length, flags), "", env));
                EXPECT_EQ(r.exit_code, 0) << label << r.err;
                EXPECT_TRUE(r.files["OUT.DAT"] == expected) << label;
                EXPECT_EQ(r.err.find("Error"), std::string::npos) << label << r.err;
                EXPECT_EQ(r.err.find("Warning"), std::string::npos) << label << r.err;
                if (length <= c.merged_up_to) {
                    EXPECT_NE(r.out.find(c.passes), std::string::npos) << label << r.out;
                    EXPECT_NE(r.out.find("End Merge.  " + std::to_string(c.records) + " records written."),
                              std::string::npos)
                        << label << r.out;
                } else {
                    EXPECT_EQ(r.out.find("Pass 1."), std::string::npos) << label << r.out;
                }
                expect_only(r, {"IN.DAT", "OUT.DAT"}, label);
            }
        }
    }
}

// The user's files of a merge job hold no end mark: a last 0x1A byte is a record.
TEST(SmallRecords, AMergeJobOfOneByteRecordsKeepsEveryByte) {
    struct MergeCase {
        const char* label;
        size_t sizes[3];
    };
    const MergeCase cases[] = {
        {"small files, one empty", {40, 0, 25}},
        {"files large enough for key ranges", {400000, 300000, 9}},
    };
    for (const MergeCase& c : cases) {
        for (const char* threads : {"1", "4"}) {
            const std::string label = std::string(c.label) + ", " + threads + " threads";
            TempDir dir;
            const char* names[] = {"A.DAT", "B.DAT", "C.DAT"};
            std::string all;
            for (int k = 0; k < 3; ++k) {
                std::string file = sorted_by_bytes(record_bytes(c.sizes[k], (unsigned)(20 + k)), 1);
                write_file(dir.file(names[k]), file);
                all += file;
            }
            std::vector<std::string> args{"--no-progress", "M", "3", "A.DAT", "B.DAT", "C.DAT", "OUT.DAT",
                                          "F", "1", "1", "1", "B", "A", "0"};
            RunResult r = run_morva(dir, RunOptions(args, "", {{"MORVA_THREADS", threads}}));
            EXPECT_EQ(r.exit_code, 0) << label << r.err;
            EXPECT_TRUE(r.files["OUT.DAT"] == sorted_by_bytes(all, 1)) << label;
            EXPECT_EQ(r.err, "") << label;
            EXPECT_NE(r.out.find("End Merge.  " + std::to_string(all.size()) + " records written."), std::string::npos)
                << label << r.out;
            expect_only(r, {"A.DAT", "B.DAT", "C.DAT", "OUT.DAT"}, label);
        }
    }
}

// A run killed after the first write of a pass resumes with -R from that pass's inputs,
// the sort phase's work files among them.
TEST(SmallRecords, AOneByteSortStoppedInAPassResumes) {
    const std::string input = record_bytes(200000, 3);
    const std::string expected = sorted_by_bytes(input, 1);
    // Renames 1 and 2 save the job after the dialogue and after the sort phase; each pass
    // saves it first (rename 3 for pass 1, 4 for pass 2).
    for (const char* stop : {"write:1:after@rename:3", "write:1:after@rename:4"}) {
        for (const char* threads : {"1", "4"}) {
            const std::string label = std::string(stop) + ", " + threads + " threads";
            TempDir dir;
            write_file(dir.file("IN.DAT"), input);
            Environment env{{"MORVA_MEMORY", "3000000"}, {"MORVA_THREADS", threads}};
            RunResult stopped = run_faulty_morva(dir, RunOptions(sort_arguments(1, {"--no-progress", "-U1"}), "", env), stop);
            ASSERT_EQ(stopped.exit_code, 128 + 9) << label << stopped.err;
            ASSERT_TRUE(file_exists(dir.file("SORTPARM.DAT"))) << label;
            RunResult resumed = run_morva(dir, RunOptions({"--no-progress", "-R"}, "", env));
            EXPECT_EQ(resumed.exit_code, 0) << label << resumed.err;
            EXPECT_TRUE(resumed.files["OUT.DAT"] == expected) << label;
            EXPECT_EQ(resumed.err.find("Error"), std::string::npos) << label << resumed.err;
            // A resumed run keeps the parameter file.
            expect_only(resumed, {"IN.DAT", "OUT.DAT", "SORTPARM.DAT"}, label);
        }
    }
}

}  // namespace
