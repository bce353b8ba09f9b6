// Text files whose lines end in LF alone, through the real binary: sorts of variable and
// delimited lines in memory and through merge passes (a CR inside a line is data, a last
// line without LF is a record), the mode kept for -R, merge jobs of LF files and the
// refusal of a merge of LF and CR LF files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Records with unique keys (8 digits first) in a shuffled order; some hold a CR, never right
// before the LF (a CR LF in the file's first block makes it a CR LF file), and
// every delimited one a quoted field with a comma.
std::vector<std::string> keyed_records(int n, bool delimited, unsigned seed) {
    std::vector<std::string> records;
    std::mt19937 random(seed);
    for (int k = 0; k < n; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "%08d", k * 3 + 1);
        std::string payload(random() % 60, (char)('a' + random() % 26));
        if (k % 7 == 3) payload = "\r" + payload + "x";  // a CR, never right before the LF
        if (k % 11 == 5) payload = "\r\rx";
        records.push_back(delimited ? std::string(key) + "," + payload + ",\"q, x\"" : key + payload);
    }
    std::shuffle(records.begin(), records.end(), random);
    return records;
}

std::string joined(const std::vector<std::string>& records, const std::string& end, bool last_end = true) {
    std::string all;
    for (const std::string& r : records) all += r + end;
    if (!last_end && !all.empty()) all.resize(all.size() - end.size());
    return all;
}

std::vector<std::string> sorted(std::vector<std::string> records) {
    std::sort(records.begin(), records.end());  // the keys are unique and lead every record
    return records;
}

std::vector<std::string> sort_job(const std::string& input, const std::string& output, bool delimited) {
    std::vector<std::string> args{"S", "C", "C", input, output};
    std::vector<std::string> tail =
        delimited ? std::vector<std::string>{"D", "1", "C", "A", "0"} : std::vector<std::string>{"V", "1", "8", "C", "A", "0"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

struct LfCase {
    const char* what;
    bool delimited;
    int records;
    bool last_line_ended;
    std::string memory;  // empty: sorted in memory
};

TEST(LfLines, SortsGiveEveryLineBackEndedInLf) {
    const LfCase cases[] = {
        {"V in memory", false, 3000, true, ""},
        {"V in memory, last line without LF", false, 3000, false, ""},
        {"D in memory, last line without LF", true, 3000, false, ""},
        {"V through merge passes", false, 20000, true, "6300000"},
        {"V through merge passes, last line without LF", false, 20000, false, "6300000"},
        {"D through merge passes, last line without LF", true, 20000, false, "6300000"},
        {"one line without LF", false, 1, false, ""},
    };
    for (const LfCase& c : cases) {
        TempDir dir;
        std::vector<std::string> records = keyed_records(c.records, c.delimited, 5);
        write_file(dir.file("IN.TXT"), joined(records, "\n", c.last_line_ended));
        std::vector<std::string> args = sort_job("IN.TXT", "OUT.TXT", c.delimited);
        Environment env;
        if (!c.memory.empty()) {
            args.insert(args.begin(), "-U1");
            env.emplace_back("MORVA_MEMORY", c.memory);
        }
        RunResult r = run_morva(dir, RunOptions(args, "", env));
        ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << c.what << r.err;
        EXPECT_EQ(r.out.find("Pass 1.") != std::string::npos, !c.memory.empty()) << c.what;
        EXPECT_TRUE(r.files.at("OUT.TXT") == joined(sorted(records), "\n")) << c.what;
        EXPECT_EQ(r.files.size(), 2u) << c.what;  // the work files and SORTPARM.DAT are gone
    }
}

// A CR LF file still follows the old rules: a lone LF is data and a last line without CR LF
// is dropped with the warning.
TEST(LfLines, CrLfFilesKeepTheirRules) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "pear\r\nfig\nkiwi\r\nApple");
    RunResult r = run_morva(dir, RunOptions(sort_job("IN.TXT", "OUT.TXT", false)));
    ASSERT_EQ(r.exit_code, 4) << r.err;  // the bytes after the last line end are left out
    EXPECT_EQ(r.files.at("OUT.TXT"), "fig\nkiwi\r\npear\r\n");
    EXPECT_NE(r.err.find("Warning: 5 bytes after the last line end were not sorted.\n"), std::string::npos) << r.err;
}

// A lone LF inside the first record of a CR LF file is data: the file is a CR LF file
// because its first block holds a CR LF, and no record is split at its LFs.
TEST(LfLines, ALoneLfInTheFirstRecordOfACrLfFileIsData) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "pe\nar\r\nfig\r\nki\nwi\r\n");
    RunResult r = run_morva(dir, RunOptions(sort_job("IN.TXT", "OUT.TXT", false)));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), "fig\r\nki\nwi\r\npe\nar\r\n");
}

// The job stops at the final pass (its output drive is too small) and is resumed with -R
// after the drive has room: the saved options byte keeps the LF lines.
TEST(LfLines, AResumedJobKeepsItsLfLines) {
    TempDir dir;
    std::string out = dir.subdir("out");
    std::vector<std::string> records = keyed_records(20000, false, 9);
    write_file(dir.file("IN.TXT"), joined(records, "\n", false));
    std::vector<std::string> args = sort_job("IN.TXT", "D:OUT.TXT", false);
    args.insert(args.begin(), "-U1");
    RunResult stopped =
        run_morva(dir, RunOptions(args, "", {{"MORVA_MEMORY", "6300000"}, {"MORVA_DRIVES", "D=" + out + ",1000"}}));
    EXPECT_EQ(stopped.exit_code, 4) << stopped.err;
    EXPECT_NE(stopped.out.find("Pass 2.  Merging "), std::string::npos) << stopped.out;
    ASSERT_EQ(stopped.files.count("SORTPARM.DAT"), 1u);
    EXPECT_EQ(stopped.files.at("SORTPARM.DAT")[10529], 1);  // the options byte: LF lines

    RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", {{"MORVA_DRIVES", "D=" + out}}));
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out.find("Pass 1."), std::string::npos);
    EXPECT_TRUE(read_file(out + "/OUT.TXT") == joined(sorted(records), "\n"));
}

std::vector<std::string> merge_job(const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"M", std::to_string(inputs.size())};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* reply : {"OUT.TXT", "V", "1", "8", "C", "A", "0"}) args.push_back(reply);
    return args;
}

TEST(LfLines, AMergeJobOfLfFiles) {
    std::vector<std::string> records = keyed_records(3000, false, 3);
    std::vector<std::string> first(records.begin(), records.begin() + 1000), second(records.begin() + 1000, records.end());
    TempDir dir;
    write_file(dir.file("A.TXT"), joined(sorted(first), "\n", false));  // the last line without LF
    write_file(dir.file("B.TXT"), joined(sorted(second), "\n"));
    write_file(dir.file("EMPTY.TXT"), "");  // no line end at all: goes with the others
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "EMPTY.TXT", "B.TXT"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.files.at("OUT.TXT") == joined(sorted(records), "\n"));
}

TEST(LfLines, AMergeOfLfAndCrLfFilesIsRefused) {
    TempDir dir;
    write_file(dir.file("A.TXT"), "apple\r\ncherry\r\n");
    write_file(dir.file("B.TXT"), "banana\n");
    write_file(dir.file("C.TXT"), "date\r\n");
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT", "C.TXT"})));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "C:B.TXT ends its lines with LF and C:A.TXT with CR LF; merge files of one kind.\n");
    EXPECT_EQ(r.files.size(), 3u);  // no output, no parameter file
}

}  // namespace

namespace {

// A text input compressed by each of the usual tools is refused before anything is
// written; a text that merely begins like one (BZh) is sorted.
TEST(CompressedInput, IsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* tool;  // the command that compresses IN.TXT to standard output
        bool merge;
    } cases[] = {{"gzip -c", false}, {"bzip2 -c", false}, {"xz -c", false}, {"zstd -q -c", false}, {"gzip -c", true}};
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("IN.TXT"), "pear\r\nfig\r\n");
        RunResult packed = run_program(dir, {"/bin/sh", "-c", std::string(c.tool) + " IN.TXT > IN.Z"}, {});
        if (packed.exit_code != 0) {
            ADD_FAILURE() << c.tool << " is missing: " << packed.err;
            continue;
        }
        write_file(dir.file("B.TXT"), "apple\r\n");
        std::vector<std::string> args = c.merge ? std::vector<std::string>{"-Q", "M", "2", "B.TXT", "IN.Z", "OUT.TXT"}
                                                : std::vector<std::string>{"-Q", "S", "C", "C", "IN.Z", "OUT.TXT"};
        for (const char* reply : {"V", "1", "8", "C", "A", "0"}) args.push_back(reply);
        RunResult r = run_morva(dir, RunOptions(args));
        EXPECT_EQ(r.exit_code, 4) << c.tool;
        EXPECT_EQ(r.err, "C:IN.Z is compressed: decompress it first.\n") << c.tool;
        EXPECT_EQ(r.files.count("OUT.TXT"), 0u) << c.tool;
        EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u) << c.tool;
    }
    TempDir dir;
    write_file(dir.file("IN.TXT"), "BZh9 is the name\r\nApple\r\n");
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), "Apple\r\nBZh9 is the name\r\n");
}

}  // namespace
