// A sort spread over ranges, its steps run one after another through the real binary:
// --sample, --partition with --range for each slice of the input's bytes, a --pieces sort
// of each range, --concat. The joined output must be the bytes one --stable (or --unique)
// run writes, and the run's exit code the same, for every record kind, key type and
// sequence, with few and many ranges, ties on a splitter, empty ranges, one key over
// several ranges, lines cut by a slice's start, and a last line without its line end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// What a spread sort leaves to compare with one run: the bytes of JOINED.OUT and the highest exit
// code of its steps. An empty failure means that each step ended with 0 or 4.
struct SpreadResult {
    std::string output;
    int exit_code = 0;
    std::string failure;  // the step that failed unexpectedly, with what it printed
    std::vector<int64_t> range_records;  // records routed to each range
};

// The front is taken by value, so the caller's vector stays as it was and can serve the next step.
// Order matters in the calls here: the options go in front, the replies to the prompts behind
// them.
std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The job's replies after the menu, the drives, the input and the output.
std::vector<std::string> job_replies(const std::string& input, const std::string& output,
                                     const std::vector<std::string>& job) {
    // Each step of a spread sort answers the same prompts with the same job; just the output name
    // changes from step to step.
    return with({"S", "C", "C", input, output}, job);
}

// Looks for the words "piece", the range's number, one word that is skipped, and the record count.
// Returning -1 tells a range the manifest does not list from one listed with 0 records.
int64_t manifest_records(const std::string& manifest, int range) {
    std::istringstream lines(manifest);
    std::string word;
    // Read word by word, not line by line: whatever stands between the piece entries is passed
    // over without knowing its layout.
    while (lines >> word) {
        if (word != "piece") continue;
        int r = -1;
        std::string records_word;
        int64_t records = 0;
        lines >> r >> records_word >> records;
        if (r == range) return records;
    }
    return -1;
}

// The steps of a spread sort in dir of the file input, with `routers` slices of its bytes.
SpreadResult spread_sort(const TempDir& dir, const std::string& input, const std::vector<std::string>& flags,
                         const std::vector<std::string>& job, int ranges, int routers,
                         const std::string& fault = "") {
    SpreadResult result;
    // Runs one step and folds its exit code into the result. The steps go on after a failure, so
    // the first failure is the one kept: later ones may just follow from it.
    auto step = [&](const std::vector<std::string>& args, const char* what, bool faulty = false) {
        RunResult r = faulty ? run_faulty_morva(dir, RunOptions(args), fault) : run_morva(dir, RunOptions(args));
        // Code 4 is not a failure here, since one run may end with it on the same input too. It
        // goes into exit_code, which the caller compares with the one run's.
        if (r.exit_code != 0 && r.exit_code != 4 && result.failure.empty())
            result.failure = std::string(what) + " ended with " + std::to_string(r.exit_code) + ": " + r.err;
        // The highest code stands for the whole sort: steps ending 0, 4, 0 give 4, as a single run
        // that met the same condition would.
        result.exit_code = std::max(result.exit_code, r.exit_code);
        return r;
    };
    // This has to come first: every routing step reads the SPLITS.BIN written here, so all slices
    // are divided by the same splitters.
    step(with({"--sample=" + std::to_string(ranges)}, job_replies(input, "SPLITS.BIN", job)), "sample");
    const int64_t size = (int64_t)read_file(dir.file(input)).size();
    result.range_records.assign((size_t)ranges, 0);
    for (int t = 0; t < routers; ++t) {
        // Each slice ends at the byte where the next starts, so the slices cover the input with no
        // gap or overlap. With 10 bytes and 3 routers they are 0:3, 3:6 and 6:10. The bounds
        // ignore where records start, which is how lines come to be cut. The product is taken in
        // 64 bits before the division.
        const int64_t lo = size * t / routers, hi = size * (t + 1) / routers;
        const std::string base = "R" + std::to_string(t);
        step(with({"--partition=SPLITS.BIN", "--range=" + std::to_string(lo) + ":" + std::to_string(hi)},
                  job_replies(input, base, job)),
             "routing", !fault.empty() && t == 0);
        // A range's records are spread over the manifests of all routers, so its total is the sum
        // over the slices: R0 and R1 counting 40 and 35 for range 2 make 75.
        const std::string manifest = read_file(dir.file(base + ".MFT"));
        for (int r = 0; r < ranges; ++r) result.range_records[(size_t)r] += manifest_records(manifest, r);
    }
    std::string joined_list;
    for (int r = 0; r < ranges; ++r) {
        char piece[16];
        // Must give the names the routing step wrote: range 2 of router R1 is R1.P002.
        std::snprintf(piece, sizeof piece, ".P%03d", r);
        std::string list;
        // The pieces are listed in slice order, which is the input's order. Listed otherwise,
        // records with equal keys from different slices could reach the stable sort out of their
        // input order.
        for (int t = 0; t < routers; ++t) list += "R" + std::to_string(t) + piece + "\n";
        const std::string list_name = "L" + std::to_string(r);
        write_file(dir.file(list_name), list);
        const std::string sorted = "S" + std::to_string(r) + ".OUT";
        // The flags (--stable or --unique) go to the range sorts and the join alone; sampling and
        // routing take just the job.
        step(with(with(flags, {"--pieces=" + list_name}), job_replies(input, sorted, job)), "range sort");
        // Names are added in range order, since the join has to put the ranges one after another
        // in key order.
        joined_list += sorted + "\n";
    }
    write_file(dir.file("JOINED.LST"), joined_list);
    step(with(with(flags, {"--concat=JOINED.LST"}), job_replies(input, "JOINED.OUT", job)), "join");
    result.output = read_file(dir.file("JOINED.OUT"));
    return result;
}

// The reference a spread sort is held to: one ordinary run's output and exit code.
struct OneRun {
    std::string output;
    int exit_code;
};

// The exit code is returned and not checked, because a code other than 0 may be the right result
// for the input; the spread sort then has to end with the same one.
OneRun one_sort(const TempDir& dir, const std::string& input, const std::vector<std::string>& flags,
                const std::vector<std::string>& job) {
    RunResult r = run_morva(dir, RunOptions(with(flags, job_replies(input, "ONE.OUT", job))));
    return {read_file(dir.file("ONE.OUT")), r.exit_code};
}

// The one run is made once and serves every range count. Each spread sort gets a directory of its
// own, so pieces, lists or outputs of an earlier count cannot stand in for ones a step did not
// write.
void expect_spread_as_one(const std::string& input_bytes, const std::string& input_name,
                          const std::vector<std::string>& flags, const std::vector<std::string>& job,
                          const std::vector<int>& range_counts, int routers, const std::string& what) {
    TempDir one_dir;
    write_file(one_dir.file(input_name), input_bytes);
    OneRun one = one_sort(one_dir, input_name, flags, job);
    for (int ranges : range_counts) {
        TempDir dir;
        write_file(dir.file(input_name), input_bytes);
        SpreadResult spread = spread_sort(dir, input_name, flags, job, ranges, routers);
        EXPECT_EQ(spread.failure, "") << what << ", " << ranges << " ranges";
        EXPECT_EQ(spread.exit_code, one.exit_code) << what << ", " << ranges << " ranges";
        // Compared inside EXPECT_TRUE so that a difference prints the two sizes and not both
        // outputs in full, which can be megabytes.
        EXPECT_TRUE(spread.output == one.output) << what << ", " << ranges << " ranges: the joined output ("
                                                 << spread.output.size() << " bytes) differs from one run's ("
                                                 << one.output.size() << " bytes)";
    }
}

// Lines of a few keys (many ties, so records equal a splitter), a number and a tail of
// 0-40 letters: slices of the bytes cut lines anywhere.
std::string keyed_lines(int count, unsigned keys, unsigned seed, const std::string& end) {
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        // The key is three digits from 100 up, in columns 1-3. The line's number k follows, so
        // lines with one key still differ and a wrong order among ties shows in the bytes. With
        // keys = 1 every line has the key 100.
        all += std::to_string(100 + random.next(keys)) + " " + std::to_string(k) + " ";
        for (unsigned c = random.next(41); c > 0; --c) all += random.letter();
        all += end;
    }
    return all;
}

// CR LF lines of 60-200 KB, many of them crossing the blocks a slice is read in and a
// slice's start, with CR and LF alone among their bytes.
std::string long_lines(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        std::string line = std::to_string(100 + random.next(5)) + " " + std::to_string(k) + " ";
        // The length is set before the line end is added, so the CR LF is never among the
        // overwritten bytes.
        line.resize(60000 + random.next(140000), 'x');
        // Overwriting starts at offset 10, past the key and number: the longest prefix for 40
        // lines, "104 39 ", takes 7 bytes.
        for (int c = 0; c < 50; ++c) line[10 + random.next((unsigned)line.size() - 10)] = c % 2 ? '\r' : '\n';
        all += line + "\r\n";
    }
    return all;
}

// Fixed records of 24 bytes of any values, whose first 8 bytes hold ties often.
std::string binary_records(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        std::string record(24, '\0');
        unsigned tie = random.next(4);
        // When tie is 0, about one record in four, the first 8 bytes are all 0x41. The other 16
        // stay random, so tied records can still be told apart in the output.
        for (int b = 0; b < 24; ++b) record[(size_t)b] = (char)(b < 8 && tie == 0 ? 0x41 : random.next(256));
        all += record;
    }
    return all;
}

// One range is the case with nothing to split. The record count is divisible by the routers:
// 600000 bytes in 3 slices are cut at 200000 and 400000, both record starts. The skewed input adds
// many equal keys, which --unique then has to reduce across slices as one run does.
TEST(SpreadSteps, BenchmarkRecordsJoinAsOneStableRunForOneToEightRanges) {
    TempDir gen;
    RunResult made = run_program(gen, {MORVA_SBGEN, "-a", "6000", gen.file("IN.DAT")}, RunOptions());
    ASSERT_EQ(made.exit_code, 0);
    RunResult skewed = run_program(gen, {MORVA_SBGEN, "-a", "-s", "6000", gen.file("SKEW.DAT")}, RunOptions());
    ASSERT_EQ(skewed.exit_code, 0);
    const std::vector<std::string> job{"F", "100", "1", "10", "C", "A", "0"};
    expect_spread_as_one(read_file(gen.file("IN.DAT")), "IN.DAT", {"--stable"}, job, {1, 2, 3, 8}, 3,
                         "benchmark records");
    expect_spread_as_one(read_file(gen.file("SKEW.DAT")), "IN.DAT", {"--stable"}, job, {1, 2, 3, 8}, 2,
                         "skewed benchmark records");
    expect_spread_as_one(read_file(gen.file("SKEW.DAT")), "IN.DAT", {"--unique"}, job, {3, 8}, 2,
                         "skewed benchmark records, unique");
}

// The bytes are random, so many are no proper value of the key's type; what is asked is that the
// spread sort treats them just as one run does.
TEST(SpreadSteps, EveryKeyTypeAscendingAndDescending) {
    const std::string records = binary_records(900, 7);
    struct Type {
        const char* code;
        const char* length;
    };
    // No length exceeds 8 and each key starts at byte 1, so every type's key lies within the bytes
    // that binary_records makes equal, and each type meets ties.
    const Type types[] = {{"B", "8"}, {"C", "8"}, {"D", "8"}, {"F", "4"}, {"I", "2"}, {"L", "4"}, {"N", "8"},
                          {"P", "4"}, {"T", "1"}, {"U", "8"}, {"X", "4"}, {"Y", "4"}, {"Z", "4"}};
    for (const Type& type : types) {
        for (const char* sequence : {"A", "D"}) {
            const std::vector<std::string> job{"F", "24", "1", type.length, type.code, sequence, "0"};
            expect_spread_as_one(records, "IN.DAT", {"--stable"}, job, {3}, 2,
                                 std::string("key type ") + type.code + " " + sequence);
        }
    }
}

TEST(SpreadSteps, LinesOfEveryKindWithTiesAndCutLines) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> flags;
        std::vector<std::string> job;
        std::vector<int> ranges;
    };
    // Two keys: columns 1-3 ascending, then 4 columns from column 5 descending. The second starts
    // at the line's number and may run past the end of a short line: "100 0 " has just 6
    // characters.
    const std::vector<std::string> lines_job{"V", "1", "3", "C", "A", "5", "4", "C", "D", "0"};
    const Case cases[] = {
        {"CR LF lines", keyed_lines(3000, 12, 1, "\r\n"), {"--stable"}, lines_job, {1, 2, 3, 8}},
        {"LF lines", keyed_lines(3000, 12, 2, "\n"), {"--stable"}, lines_job, {2, 8}},
        {"LF lines, the last without its LF", keyed_lines(2000, 12, 3, "\n") + "105 last", {"--stable"}, lines_job, {3}},
        {"CR LF lines, the last without its CR LF", keyed_lines(2000, 12, 4, "\r\n") + "105 last", {"--stable"},
         lines_job, {3}},
        {"CR LF lines, unique", keyed_lines(3000, 12, 5, "\r\n"), {"--unique"}, {"V", "1", "3", "C", "A", "0"}, {2, 8}},
        {"one key over several ranges", keyed_lines(600, 12, 6, "\r\n") + keyed_lines(2400, 1, 7, "\r\n"),
         {"--stable"}, {"V", "1", "3", "C", "D", "0"}, {3, 8}},
        {"delimited lines", "b,3,x\r\na,12,y\r\nc,-4,z\r\n" + keyed_lines(1500, 30, 8, ",7\r\n"), {"--stable"},
         {"D", "2", "N", "A", "1", "C", "A", "0"}, {3}},
        {"five lines, eight ranges (some empty)", "3\r\n1\r\n2\r\n1\r\n3\r\n", {"--stable"},
         {"V", "1", "1", "C", "A", "0"}, {8}},
        {"no lines", "", {"--stable"}, {"V", "1", "1", "C", "A", "0"}, {2}},
        {"CR LF lines ended by ^Z and padding", keyed_lines(2000, 12, 10, "\r\n") + "\x1A\r\n" + std::string(40000, '\0'),
         {"--stable"}, lines_job, {3}},
        {"CR LF lines ended by ^Z alone", keyed_lines(2000, 12, 11, "\r\n") + "\x1A", {"--stable"}, lines_job, {2}},
        {"lines longer than the blocks read", long_lines(40, 13), {"--stable"}, lines_job, {3}},
        {"LF lines, a ^Z among them", keyed_lines(500, 12, 12, "\n") + "\x1A\n" + keyed_lines(500, 12, 13, "\n"),
         {"--stable"}, lines_job, {3}},
    };
    // Three slices each. The five short lines make 15 bytes, cut at 5 and 10: the first cut falls
    // between the CR and LF of the second line, the second between the digit and CR of the fourth.
    // The empty input gives three slices 0:0.
    for (const Case& c : cases) expect_spread_as_one(c.input, "IN.TXT", c.flags, c.job, c.ranges, 3, c.what);
}

TEST(SpreadSteps, DbaseTablesJoinWithOneHeader) {
    for (const char* table : {"dbase_03.dbf", "dbase_02.dbf"}) {
        const std::vector<std::string> job{"2", "12", "C", "A", "0"};
        expect_spread_as_one(read_file(shared_data_path(std::string("dbf/") + table)), "STOCK.DBF", {"--stable"},
                             job, {2, 3}, 2, table);
    }
    // This table has a memo file that must lie beside it, which expect_spread_as_one does not
    // provide, so its steps are written out here.
    const std::string f5 = dbase_f5_table(2);
    TempDir one_dir, dir;
    for (const TempDir* d : {&one_dir, &dir}) {
        write_file(d->file("STOCK.DBF"), f5);
        write_file(d->file("STOCK.FPT"), read_file(shared_data_path("dbf/dbase_f5.fpt")));
    }
    const std::vector<std::string> job{"3", "20", "C", "A", "0"};
    OneRun one = one_sort(one_dir, "STOCK.DBF", {"--stable"}, job);
    SpreadResult spread = spread_sort(dir, "STOCK.DBF", {"--stable"}, job, 3, 2);
    EXPECT_EQ(spread.failure, "");
    EXPECT_EQ(spread.exit_code, one.exit_code);
    EXPECT_TRUE(spread.output == one.output);
    // The memo file is copied once, beside the joined table, as one run copies it.
    EXPECT_TRUE(read_file(dir.file("JOINED.FPT")) == read_file(one_dir.file("ONE.FPT")));
}

// Joined bytes alone would not show a lopsided split, so this checks the counts in the manifests.
// The output is checked by its key order and by a sum equal to the input's, not against a one-run
// output.
TEST(SpreadSteps, TiesSplitByInputPositionKeepRangesNearTheMean) {
    TempDir dir;
    ASSERT_EQ(run_program(dir, {MORVA_SBGEN, "-a", "-s", "40000", dir.file("IN.DAT")}, RunOptions()).exit_code, 0);
    const std::vector<std::string> job{"F", "100", "1", "10", "C", "A", "0"};
    SpreadResult spread = spread_sort(dir, "IN.DAT", {"--stable"}, job, 8, 2);
    ASSERT_EQ(spread.failure, "");
    RunResult check = run_program(dir, {MORVA_SBCHECK, "--fixed=100", "--key=1:10:C:A", dir.file("JOINED.OUT")},
                                  RunOptions());
    RunResult sum = run_program(dir, {MORVA_SBCHECK, "--fixed=100", "--sum-only", dir.file("IN.DAT")}, RunOptions());
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_EQ(check.out.substr(0, check.out.find("equal")), sum.out);
    for (int64_t records : spread.range_records) {
        // 40000 records over 8 ranges have a mean of 5000, so each range must hold from 4650 to
        // 5350, within 7 percent.
        EXPECT_LE(records, 5000 * 107 / 100);
        EXPECT_GE(records, 5000 * 93 / 100);
    }
}

// Code 8 answers options that are malformed or do not go together, such as a range ending before
// it starts or --partition without --range. Code 4 answers well-formed options whose files are not
// there. Either way no output may appear.
TEST(SpreadSteps, RefusesOptionsThatCannotBeOneStep) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b\r\na\r\n");
    const std::vector<std::string> job = job_replies("IN.TXT", "OUT", {"V", "1", "1", "C", "A", "0"});
    struct Case {
        std::vector<std::string> flags;
        int code;
    };
    const Case cases[] = {
        {{"--sample=0"}, 8},
        {{"--range=5:2", "--partition=S"}, 8},
        {{"--range=1:x", "--partition=S"}, 8},
        {{"--partition=S"}, 8},
        {{"--sample=2", "--concat=L"}, 8},
        {{"--partition=MISSING.BIN", "--range=0:6"}, 4},
        {{"--concat=MISSING.LST"}, 4},
        {{"--pieces=MISSING.LST"}, 4},
        {{"--pieces=BAD.LST"}, 4},  // names a piece that is not there
        {{"--concat=BAD.LST"}, 4},
    };
    // Written before the cases run: the list itself can be opened, so the refusal has to come from
    // the piece it names.
    write_file(dir.file("BAD.LST"), "NOPE.P000\n");
    for (const Case& c : cases) {
        RunResult r = run_morva(dir, RunOptions(with(c.flags, job)));
        EXPECT_EQ(r.exit_code, c.code) << c.flags[0];
        EXPECT_FALSE(file_exists(dir.file("WKPIECES.DAT"))) << c.flags[0];
        EXPECT_FALSE(file_exists(dir.file("OUT"))) << c.flags[0];
    }
}

// The link takes the name of the second of two pieces. Following it would write records into
// OTHER, so the step has to stop, and without a manifest: no later step can then take its pieces
// for a finished set.
TEST(SpreadSteps, APieceNameHoldingALinkIsNotOverwritten) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b\r\na\r\nc\r\n");
    write_file(dir.file("OTHER"), "not a piece");
    ASSERT_EQ(symlink(dir.file("OTHER").c_str(), dir.file("R0.P001").c_str()), 0);
    const std::vector<std::string> job{"V", "1", "1", "C", "A", "0"};
    ASSERT_EQ(run_morva(dir, RunOptions(with({"--sample=2"}, job_replies("IN.TXT", "SPLITS.BIN", job)))).exit_code, 0);
    RunResult r = run_morva(
        dir, RunOptions(with({"--partition=SPLITS.BIN", "--range=0:9"}, job_replies("IN.TXT", "R0", job))));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("R0.P001 is a link or another user's file: not overwritten."), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("OTHER")), "not a piece");
    EXPECT_FALSE(file_exists(dir.file("R0.MFT")));
}

TEST(SpreadSteps, ARetriedRoutingTaskWritesTheSamePieces) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), keyed_lines(4000, 20, 9, "\r\n"));
    const std::vector<std::string> job{"V", "1", "3", "C", "A", "0"};
    ASSERT_EQ(run_morva(dir, RunOptions(with({"--sample=3"}, job_replies("IN.TXT", "SPLITS.BIN", job)))).exit_code, 0);
    const std::vector<std::string> route =
        with({"--partition=SPLITS.BIN", "--range=0:90000"}, job_replies("IN.TXT", "R0", job));
    // The third write fails, partway through the routing. The missing manifest marks the attempt
    // as unfinished.
    RunResult failed = run_faulty_morva(dir, RunOptions(route), "write:3:fail");
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("R0.MFT")));
    // Run in the same directory on purpose, over whatever the failed attempt left there.
    ASSERT_EQ(run_morva(dir, RunOptions(route)).exit_code, 0);
    TempDir clean;
    write_file(clean.file("IN.TXT"), read_file(dir.file("IN.TXT")));
    // The splitters are copied, not sampled again, so the two directories differ in nothing but
    // the failed attempt.
    write_file(clean.file("SPLITS.BIN"), read_file(dir.file("SPLITS.BIN")));
    ASSERT_EQ(run_morva(clean, RunOptions(route)).exit_code, 0);
    for (const char* name : {"R0.P000", "R0.P001", "R0.P002", "R0.MFT"})
        EXPECT_TRUE(read_file(dir.file(name)) == read_file(clean.file(name))) << name;
    // The retry must also leave no temporary names behind, neither its own nor the failed
    // attempt's.
    for (const char* name : {"R0.P000.part", "R0.P001.part", "R0.P002.part", "R0.MFT.part"})
        EXPECT_FALSE(file_exists(dir.file(name))) << name;
}

}  // namespace
