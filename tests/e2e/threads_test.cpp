// Jobs run with one thread and with several give the same bytes: the output files, what
// is left in the directory (SORTPARM.DAT included), standard output with its progress
// lines in their order, standard error and the exit code. The elapsed seconds alone may
// differ. Each job is one row of the table; the inputs are large enough that a threaded
// merge pass reads ahead and writes behind over many blocks, and their keys tie often,
// so the order of equal records shows; the sorts' chunks are large enough that their
// QuickSort and HeapSort run on several threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Lines whose first two characters come from four letters (so keys of two characters tie
// often), then 0-longest characters that tell the records apart.
std::vector<std::string> tied_lines(int count, unsigned seed, int longest = 60) {
    Random random(seed);
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        std::string line;
        for (int c = 0; c < 2; ++c) line += (char)('a' + random.next(4));
        int rest = (int)random.next((unsigned)longest + 1);
        for (int c = 0; c < rest; ++c) line += random.letter();
        lines.push_back(line);
    }
    return lines;
}

// A merge input: in the order of its first two characters, ties as they came. Lines of up
// to `longest` characters after the key (more than the room a read-ahead block leaves for
// a line cut by its end, when longest is large).
std::string presorted_lines(int count, unsigned seed, int longest = 60) {
    std::vector<std::string> lines = tied_lines(count, seed, longest);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return a.compare(0, 2, b, 0, 2) < 0; });
    return joined(lines);
}

// 100-byte records, the key a byte of four values at offset 0.
std::string fixed_records(int count, unsigned seed, bool presorted) {
    std::vector<std::string> records = tied_records(count, seed);
    if (presorted)
        std::stable_sort(records.begin(), records.end(),
                         [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
    std::string all;
    for (const std::string& record : records) all += record;
    return all;
}

struct Job {
    const char* what;
    std::vector<std::pair<std::string, std::string>> inputs;  // name, contents
    std::vector<std::string> args;
    std::string memory;  // MORVA_MEMORY ("" for the machine's)
    int passes;          // "Pass " lines the job must show
    int exit_code = 0;
};

std::vector<Job> jobs() {
    std::vector<std::pair<std::string, std::string>> merge_lines, merge_fixed;
    for (int f = 1; f <= 5; ++f) {
        // Over 1 MB each: many fills and many blocks read ahead.
        merge_lines.emplace_back("M" + std::to_string(f) + ".TXT", presorted_lines(30000 + 2000 * f, 10u + (unsigned)f));
        merge_fixed.emplace_back("F" + std::to_string(f) + ".DAT", fixed_records(9000 + 500 * f, 20u + (unsigned)f, true));
    }
    merge_lines.emplace_back("EMPTY.TXT", "");
    const std::string lines = joined(tied_lines(40000, 7));
    // Lines framed in pieces of a MiB or more on several threads: LF alone; a NUL inside
    // lines and the end mark at a line start in the third MiB; lines so short that the
    // table fills first.
    std::string lf_lines;
    for (const std::string& line : tied_lines(120000, 9)) lf_lines += line + "\n";
    std::string marked = joined(tied_lines(100000, 11));
    for (size_t at = 1000; at < 1500000; at += 997) marked[at] = 0;
    marked.insert(marked.find("\r\n", 2500000) + 2, "\x1a" + joined(tied_lines(100, 12)));
    const std::string short_lines = joined(tied_lines(400000, 13, 0));
    // Organ pipe order, each key twice: the middle pivot degenerates, and the random
    // pivots that finish the parts hand their pieces to other threads.
    std::vector<std::string> pipe = tied_lines(60000, 14);
    for (int k = 0; k < 60000; ++k) {
        char key[8];
        std::snprintf(key, sizeof key, "%06d", k < 30000 ? k / 2 : (60000 - k) / 2);
        pipe[(size_t)k] = key + pipe[(size_t)k];
    }
    // Presorted orders, merged from their runs: in order, in reverse, two interleaved
    // ascending runs; each key once, or (tied) twice.
    auto numbered = [](int count, bool tied, unsigned seed) {
        std::vector<std::string> made = tied_lines(count, seed, 20);
        for (int k = 0; k < count; ++k) {
            char key[12];
            std::snprintf(key, sizeof key, "%07d", tied ? k / 2 : k);
            made[(size_t)k] = key + made[(size_t)k];
        }
        return made;
    };
    const std::vector<std::string> ascending = numbered(50000, false, 16), tied_ascending = numbered(50000, true, 17);
    const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::string> two_runs;
    for (size_t k = 0; k < tied_ascending.size(); k += 2) two_runs.push_back(tied_ascending[k]);
    for (size_t k = 1; k < tied_ascending.size(); k += 2) two_runs.push_back(tied_ascending[k]);
    // Lines that all begin with the same 40 characters, keyed by their first 60 (too many
    // values after them for ranks).
    std::vector<std::string> addresses = tied_lines(60000, 18, 30);
    for (std::string& line : addresses) line = "https://www.example.com/catalogue/items/" + line;
    // A line longer than the buffers of a pass without helpers (106,666 bytes for two files).
    std::string long_line = "aa" + std::string(120000, 'x') + "\r\n";
    return {
        {"a merge job of five line files",
         {merge_lines.begin(), merge_lines.begin() + 5},
         {"M", "5", "M1.TXT", "M2.TXT", "M3.TXT", "M4.TXT", "M5.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"},
         "", 1},
        {"a merge job with an empty file among the inputs",
         {merge_lines[0], merge_lines[5], merge_lines[2]},
         {"M", "3", "M1.TXT", "EMPTY.TXT", "M3.TXT", "OUT.TXT", "V", "1", "2", "C", "D", "0"},
         "", 1},
        {"a merge job of five fixed-record files",
         merge_fixed,
         {"M", "5", "F1.DAT", "F2.DAT", "F3.DAT", "F4.DAT", "F5.DAT", "OUT.DAT", "F", "100", "1", "1", "C", "A", "0"},
         "", 1},
        {"a merge job of lines up to 100,000 bytes long",
         {{"L1.TXT", presorted_lines(80, 40, 100000)}, {"L2.TXT", presorted_lines(70, 41, 100000)}},
         {"M", "2", "L1.TXT", "L2.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"},
         "", 1},
        // Merged in key ranges, an input out of order would come out otherwise than one
        // thread merges it: the order of the output is checked, and the pass merges it again.
        {"a merge job of a file out of order",
         {merge_lines[0], {"UNSORTED.TXT", lines}, merge_lines[3]},
         {"M", "3", "M1.TXT", "UNSORTED.TXT", "M4.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"},
         "", 1},
        {"a merge job that meets a line too long for its buffers",
         {merge_lines[0], {"LONG.TXT", presorted_lines(3000, 30) + long_line}},
         {"M", "2", "M1.TXT", "LONG.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"},
         "", 1, 1},
        {"a sort of lines through three merge passes",
         {{"IN.TXT", joined(tied_lines(200000, 4))}},
         {"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"},
         "6300000", 3},
        {"a sort of fixed records through three merge passes",
         {{"IN.DAT", fixed_records(40000, 5, false)}},
         {"-U1", "S", "C", "C", "IN.DAT", "OUT.DAT", "F", "100", "1", "1", "C", "D", "0"},
         "4500000", 3},
        // Chunks of over 2,048 records: their sorts run on several threads.
        {"an in-memory sort by QuickSort", {{"IN.TXT", lines}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"}, "", 0},
        {"an in-memory sort by HeapSort", {{"IN.TXT", lines}},
         {"H", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "D", "0"}, "", 0},
        {"a sort of lines in chunks of over 2,048 records through three merge passes",
         {{"IN.TXT", joined(tied_lines(200000, 8))}},
         {"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"},
         "9000000", 3},
        // Over a million records: the outer partitions are shared out over the threads.
        {"an in-memory sort of a million and more lines", {{"IN.TXT", joined(tied_lines(1100000, 15, 30))}},
         {"-U50", "Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"}, "4000000000", 0},
        {"an in-memory sort of lines in organ pipe order", {{"IN.TXT", joined(pipe)}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "6", "C", "A", "0"}, "", 0},
        {"an in-memory sort of lines ended by LF", {{"IN.TXT", lf_lines}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"}, "", 0},
        // Data follows the end mark: the records before it are written, then exit code 4.
        {"an in-memory sort of lines with NULs and an end mark", {{"IN.TXT", marked}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "D", "0"}, "", 0, 4},
        {"a sort of short lines whose chunks fill the table", {{"IN.TXT", short_lines}},
         {"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"}, "300000000", 1},
        {"a sort of HeapSort chunks", {{"IN.TXT", lines}},
         {"-U1", "H", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"}, "12000000", 2},
        {"a sort of a dBase table", {{"STOCK.DBF", dbase_f5_table(3)}, {"STOCK.FPT", "memo"}},
         {"S", "C", "C", "STOCK.DBF", "OUT.DBF", "1", "2", "C", "D", "0"}, "", 0},
        {"an in-memory sort of lines in order", {{"IN.TXT", joined(ascending)}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "7", "C", "A", "0"}, "", 0},
        {"an in-memory sort of lines in reverse order", {{"IN.TXT", joined(descending)}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "7", "C", "A", "0"}, "", 0},
        {"an in-memory sort of two interleaved runs whose keys tie", {{"IN.TXT", joined(two_runs)}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "7", "C", "A", "0"}, "", 0},
        {"a stable in-memory sort of two interleaved runs whose keys tie", {{"IN.TXT", joined(two_runs)}},
         {"--stable", "Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "7", "C", "A", "0"}, "", 0},
        {"a unique in-memory sort of lines in order whose keys tie", {{"IN.TXT", joined(tied_ascending)}},
         {"--unique", "Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "7", "C", "D", "0"}, "", 0},
        {"an in-memory sort of lines that begin alike", {{"IN.TXT", joined(addresses)}},
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "60", "C", "A", "0"}, "", 0},
        {"a sort to the console", {{"IN.TXT", lines}},
         {"Q", "C", "C", "IN.TXT", ":OUT", "V", "1", "2", "C", "A", "0"}, "", 0},
    };
}

RunResult run_job(const Job& job, const char* threads) {
    TempDir dir;
    for (const auto& [name, contents] : job.inputs) write_file(dir.file(name), contents);
    Environment env{{"MORVA_THREADS", threads}};
    if (!job.memory.empty()) env.emplace_back("MORVA_MEMORY", job.memory);
    return run_morva(dir, RunOptions(job.args, "", env));
}


int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(ThreadCounts, EveryJobGivesTheBytesOfOneThread) {
    for (const Job& job : jobs()) {
        RunResult one = run_job(job, "1");
        ASSERT_EQ(one.exit_code, job.exit_code) << job.what << "\n" << one.err;
        ASSERT_EQ(count_of(one.out, "Pass "), job.passes) << job.what;
        for (const char* threads : {"2", "4", "16"}) {
            RunResult many = run_job(job, threads);
            const std::string what = std::string(job.what) + " with " + threads + " threads";
            expect_same_as_one_thread(one, many, what);
        }
    }
}


// The output is a FIFO that the test reads slowly, 64 KiB every 4 ms, as a pipe to a slow
// consumer or a slow disk takes it: the threads that wait for the writes meanwhile must
// sleep rather than burn the processors, so the run with eight threads uses no more than
// half as much processor time again as the run with one (and a little over, so that the
// noise of a short run cannot fail it).
struct SlowOutput {
    RunResult run;
    std::string output;  // the bytes the reader got
};

SlowOutput sort_to_slow_fifo(const std::string& input, const char* threads) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), input);
    const std::string fifo = dir.file("OUT.TXT");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opened before the run without waiting for a writer, so that a run that never opens
    // its output cannot hang the reader; it then stops once the run has ended.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    SlowOutput result;
    std::atomic<bool> ended{false};
    std::thread drain([&] {
        std::vector<char> block(64 * 1024);
        bool seen_writer = false;
        for (;;) {
            pollfd ready{reader, POLLIN, 0};
            poll(&ready, 1, 20);
            const ssize_t got = read(reader, block.data(), block.size());
            if (got > 0) {
                seen_writer = true;
                result.output.append(block.data(), (size_t)got);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                seen_writer = true;
                continue;
            }
            // The end: the writer has come and gone, or never came and the run is over.
            if (seen_writer || ended.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    result.run = run_morva(dir, RunOptions({"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "C", "A", "0"}, "",
                                           {{"MORVA_THREADS", threads}}));
    ended = true;
    drain.join();
    close(reader);
    return result;
}

TEST(ThreadCounts, OutputReadSlowlyCostsEightThreadsNoMoreProcessorTimeThanHalfAgainOneThreads) {
    // Over 12 MB of lines: the chunk writer's ring of blocks fills many times over.
    const std::string input = joined(tied_lines(400000, 21));
    SlowOutput one = sort_to_slow_fifo(input, "1");
    ASSERT_EQ(one.run.exit_code, 0) << one.run.err;
    ASSERT_EQ(one.output.size(), input.size());
    SlowOutput eight = sort_to_slow_fifo(input, "8");
    ASSERT_EQ(eight.run.exit_code, 0) << eight.run.err;
    EXPECT_TRUE(eight.output == one.output) << "the output of eight threads differs";
    EXPECT_EQ(without_seconds(eight.run.out), without_seconds(one.run.out));
    EXPECT_EQ(eight.run.err, one.run.err);
    // A sanitizer's checks of the threads' work make that work cost several times more.
    if (sanitized) GTEST_SKIP() << "a sanitizer's own work would count";
    const double one_time = one.run.user_seconds + one.run.system_seconds;
    const double eight_time = eight.run.user_seconds + eight.run.system_seconds;
    EXPECT_LE(eight_time, 1.5 * one_time + 0.15)
        << "one thread: " << one.run.user_seconds << " s user, " << one.run.system_seconds << " s system; eight: "
        << eight.run.user_seconds << " s user, " << eight.run.system_seconds << " s system";
}

}  // namespace
