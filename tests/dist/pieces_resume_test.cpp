// A range's sort reads its pieces where they lie: no copy of them is made, and a run killed
// on its way is finished by -R from the same pieces, to the bytes of an uninterrupted run.
// A piece gone or changed in size before -R refuses the resume and keeps what it needs; a
// new job in the same directory does not take the pieces of an earlier one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Small memory: each range is sorted into strings on work files and merged in passes.
const std::vector<std::pair<std::string, std::string>> small_memory{{"MORVA_MEMORY", "6300000"}};

struct Input {
    const char* what;
    std::string name;
    std::string bytes;
    std::vector<std::string> job;  // the replies after the input and output names
};

std::string keyed_lines(int count) {
    std::string all;
    for (int k = 0; k < count; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "%08d %.*s\r\n", (k * 7919) % 99991, 50 + k % 17,
                      "pieces read where they lie, pieces read where they lie, ");
        all += line;
    }
    return all;
}

std::vector<Input> inputs() {
    return {{"CR LF lines", "IN.TXT", keyed_lines(20000), {"V", "1", "8", "C", "A", "0"}},
            {"fixed records", "IN.DAT", random_records(12000, 5), {"F", "100", "1", "100", "B", "D", "0"}}};
}

// The input routed in two slices to two ranges in dir, and the lists L0 and L1 of each
// range's pieces (R0.P00r, R1.P00r).
void route(const TempDir& dir, const Input& input) {
    write_file(dir.file(input.name), input.bytes);
    auto replies = [&](const std::string& output) { return with({"S", "C", "C", input.name, output}, input.job); };
    ASSERT_EQ(run_morva(dir, RunOptions(with({"--sample=2"}, replies("SPLITS.BIN")))).exit_code, 0);
    const size_t half = input.bytes.size() / 2;
    const std::string slices[] = {"--range=0:" + std::to_string(half),
                                  "--range=" + std::to_string(half) + ":" + std::to_string(input.bytes.size())};
    for (int t = 0; t < 2; ++t)
        ASSERT_EQ(run_morva(dir, RunOptions(with({"--partition=SPLITS.BIN", slices[t]},
                                                 replies("R" + std::to_string(t)))))
                      .exit_code,
                  0);
    for (int r = 0; r < 2; ++r)
        write_file(dir.file("L" + std::to_string(r)),
                   "R0.P00" + std::to_string(r) + "\nR1.P00" + std::to_string(r) + "\n");
}

RunOptions range_sort(const Input& input, const std::string& list, const std::string& output) {
    return RunOptions(with({"-U1", "--stable", "--pieces=" + list, "S", "C", "C", input.name, output}, input.job), "",
                      small_memory);
}

RunOptions resume() { return RunOptions({"-R"}, "", small_memory); }

// Kills each run once, at a write of its strings (as they are read from the pieces), just
// after they are all saved, and in the merge.
const char* const kills[] = {"write:1:before@rename:1", "write:6:before@rename:1", "rename:2:after",
                             "write:3:before@rename:2"};

TEST(PiecesResume, AKilledRangeSortResumesToTheBytesOfAnUninterruptedOne) {
    for (const Input& input : inputs()) {
        TempDir dir;
        route(dir, input);
        const RunResult whole = run_morva(dir, range_sort(input, "L1", "WHOLE.OUT"));
        ASSERT_EQ(whole.exit_code, 0) << input.what << ": " << whole.err;
        const std::string expected = read_file(dir.file("WHOLE.OUT"));
        ASSERT_GT(expected.size(), 0u);
        ASSERT_NE(whole.out.find("Pass 2."), std::string::npos) << input.what << ": no merge passes";
        for (const char* kill : kills) {
            const std::string what = std::string(input.what) + ", " + kill;
            RunResult killed = run_faulty_morva(dir, range_sort(input, "L1", "OUT"), kill);
            EXPECT_EQ(killed.exit_code, 128 + 9) << what;
            EXPECT_TRUE(file_exists(dir.file("SORTPARM.DAT"))) << what;
            EXPECT_FALSE(file_exists(dir.file("WKPIECES.DAT"))) << what << ": the pieces were copied";
            RunResult resumed = run_morva(dir, resume());
            EXPECT_EQ(resumed.exit_code, 0) << what << ": " << resumed.err;
            EXPECT_TRUE(read_file(dir.file("OUT")) == expected) << what << ": the resumed output differs";
            std::remove(dir.file("OUT").c_str());
        }
        // The pieces are read, never removed or changed.
        for (const char* piece : {"R0.P001", "R1.P001"}) EXPECT_TRUE(file_exists(dir.file(piece))) << input.what;
    }
}

TEST(PiecesResume, APieceGoneOrResizedRefusesTheResumeUntilItIsBack) {
    const Input input = inputs()[0];
    struct Case {
        const char* what;
        void (*change)(const TempDir& dir);
        const char* message;
    };
    const Case cases[] = {
        {"gone", [](const TempDir& dir) { std::remove(dir.file("R1.P001").c_str()); },
         "The piece R1.P001 is gone; the job cannot be resumed.\n"},
        {"longer",
         [](const TempDir& dir) { write_file(dir.file("R1.P001"), read_file(dir.file("R1.P001")) + "99999999 x\r\n"); },
         nullptr},
        {"emptied", [](const TempDir& dir) { write_file(dir.file("R1.P001"), ""); }, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        route(dir, input);
        const std::string piece = read_file(dir.file("R1.P001"));
        ASSERT_EQ(run_morva(dir, range_sort(input, "L1", "WHOLE.OUT")).exit_code, 0);
        ASSERT_EQ(run_faulty_morva(dir, range_sort(input, "L1", "OUT"), kills[1]).exit_code, 128 + 9) << c.what;
        c.change(dir);
        const int64_t now = file_exists(dir.file("R1.P001")) ? (int64_t)read_file(dir.file("R1.P001")).size() : -1;
        std::string message = c.message != nullptr ? c.message
                                                   : "The piece R1.P001 holds " + std::to_string(now) + " bytes, not the " +
                                                         std::to_string(piece.size()) +
                                                         " it held; the job cannot be resumed.\n";
        RunResult refused = run_morva(dir, resume());
        EXPECT_EQ(refused.exit_code, 4) << c.what;
        EXPECT_TRUE(ends_with(refused.err, message)) << c.what << ": " << refused.err;
        EXPECT_FALSE(file_exists(dir.file("OUT"))) << c.what;
        EXPECT_TRUE(file_exists(dir.file("SORTPARM.DAT"))) << c.what;
        // With the piece as it was, the same -R finishes the job.
        write_file(dir.file("R1.P001"), piece);
        RunResult resumed = run_morva(dir, resume());
        EXPECT_EQ(resumed.exit_code, 0) << c.what << ": " << resumed.err;
        EXPECT_TRUE(read_file(dir.file("OUT")) == read_file(dir.file("WHOLE.OUT"))) << c.what;
    }
}

// The pieces are not synced as they are routed: one that a crash left shorter than its
// manifest counts is refused before the sort reads a record.
TEST(PiecesResume, APieceUnlikeItsManifestIsRefused) {
    const Input input = inputs()[0];
    struct Case {
        const char* what;
        const char* list;
        void (*change)(const TempDir& dir);
        const char* message;
    };
    const Case cases[] = {
        {"cut", "R0.P000\nR1.P000\n", [](const TempDir& d) { write_file(d.file("R1.P000"), "00000001 x\r\n"); },
         "R1.P000 holds 12 bytes, not the COUNT its manifest counts.  Processing Terminated.\n"},
        {"not in its manifest", "R0.P000\nR1.P007\n",
         [](const TempDir& d) { write_file(d.file("R1.P007"), read_file(d.file("R1.P000"))); },
         "R1.P007: its manifest names no such piece.  Processing Terminated.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        route(dir, input);
        const std::string counted = std::to_string(read_file(dir.file("R1.P000")).size());
        c.change(dir);
        write_file(dir.file("LIST"), c.list);
        std::string message = c.message;
        if (message.find("COUNT") != std::string::npos) message.replace(message.find("COUNT"), 5, counted);
        RunResult r = run_morva(dir, range_sort(input, "LIST", "OUT"));
        EXPECT_EQ(r.exit_code, 4) << c.what;
        EXPECT_TRUE(ends_with(r.err, message)) << c.what << ": " << r.err;
        EXPECT_FALSE(file_exists(dir.file("OUT"))) << c.what;
        for (const char* name : {"SORTPARM.DAT", "SORTPARM.PCS"}) EXPECT_FALSE(file_exists(dir.file(name))) << c.what;
    }
}

TEST(PiecesResume, ANewJobDoesNotTakeThePiecesOfAnEarlierOne) {
    const Input input = inputs()[0];
    TempDir dir;
    route(dir, input);
    const std::vector<std::string> whole_sort =
        with({"-U1", "S", "C", "C", input.name, "ALL.OUT"}, input.job);
    ASSERT_EQ(run_morva(dir, RunOptions(whole_sort, "", small_memory)).exit_code, 0);
    const std::string expected = read_file(dir.file("ALL.OUT"));
    std::remove(dir.file("ALL.OUT").c_str());
    // A range's sort killed, then a sort of the whole input killed in the same directory:
    // -R finishes the second job, from its own input.
    ASSERT_EQ(run_faulty_morva(dir, range_sort(input, "L0", "OUT"), kills[1]).exit_code, 128 + 9);
    ASSERT_EQ(run_faulty_morva(dir, RunOptions(whole_sort, "", small_memory), kills[1]).exit_code, 128 + 9);
    RunResult resumed = run_morva(dir, resume());
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(read_file(dir.file("ALL.OUT")) == expected);
    EXPECT_FALSE(file_exists(dir.file("OUT")));
    // A range's sort that ends leaves nothing of its own beside the output.
    ASSERT_EQ(run_morva(dir, range_sort(input, "L0", "OUT")).exit_code, 0);
    for (const char* name : {"SORTPARM.DAT", "SORTPARM.PCS", "WKPIECES.DAT"})
        EXPECT_FALSE(file_exists(dir.file(name))) << name;
}

// An earlier job's note of pieces that cannot be removed stops a new job before its block
// is saved beside it: -R would otherwise sort the earlier job's pieces.
TEST(PiecesResume, AnEarlierNoteThatCannotBeRemovedStopsANewJob) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b\na\n");
    write_file(dir.file("SORTPARM.PCS"), "3 /elsewhere\n");
    RunResult r = run_faulty_morva(
        dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "1", "C", "A", "0"}), "remove:1:fail");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "Unable to remove SORTPARM.PCS.  Processing Terminated.\nInput/output error\n");
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));
    EXPECT_FALSE(file_exists(dir.file("OUT.TXT")));
}

}  // namespace
