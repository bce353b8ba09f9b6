// The ^Z at a line start, through the real binary: in an LF file it is data; in a CR LF file
// it ends the data when only padding follows it, and with data after it the run writes the
// records before it, reports the line and the bytes left unsorted, and ends with exit code
// 4. Sorts in memory, through merge passes and on several threads, merge jobs on one and
// several threads, and -R after such a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Records with unique keys ("k" and seven digits) in a shuffled order; prefix "\x1a" gives
// keys that start with ^Z.
std::vector<std::string> records(int n, int first, unsigned seed, const std::string& prefix = "k") {
    std::vector<std::string> out;
    Random random(seed);
    for (int k = 0; k < n; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "%07d", first + k);
        out.push_back(prefix + key + std::string(random.next(40), (char)('a' + random.next(26))));
    }
    for (size_t k = out.size(); k > 1; --k) std::swap(out[k - 1], out[random.next((unsigned)k)]);
    return out;
}

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string all;
    for (const std::string& line : lines) all += line + end;
    return all;
}

std::string sorted_text(std::vector<std::string> lines, const std::string& end) {
    std::sort(lines.begin(), lines.end());  // unique keys lead every record
    return joined(lines, end);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How a job runs: its extra flags and environment.
struct Way {
    const char* what;
    std::vector<std::string> flags;
    Environment env;
    int lines;  // records of the input (several MiB for threads to frame in pieces)
};

const Way sort_ways[] = {
    {"in memory", {}, {{"MORVA_THREADS", "1"}}, 3000},
    {"through merge passes", {"-U1"}, {{"MORVA_MEMORY", "3000000"}, {"MORVA_THREADS", "1"}}, 30000},
    {"through merge passes on 4 threads", {"-U1"}, {{"MORVA_MEMORY", "3000000"}, {"MORVA_THREADS", "4"}}, 30000},
    {"in memory on 4 threads", {}, {{"MORVA_THREADS", "4"}}, 120000},
};

RunResult run_sort(const TempDir& dir, const Way& way, const char* format = "V") {
    std::vector<std::string> args = way.flags;
    std::vector<std::string> job{"S", "C", "C", "IN.TXT", "OUT.TXT", format, "1"};
    args.insert(args.end(), job.begin(), job.end());
    if (format[0] == 'V') args.push_back("8");
    for (const char* reply : {"C", "A", "0"}) args.push_back(reply);
    RunOptions options(args, "", way.env);
    options.timeout_seconds = 120;
    return run_morva(dir, options);
}

std::string loss_line(const std::string& name, size_t line, size_t bytes) {
    return name + ": data after ^Z in line " + std::to_string(line) + " was not sorted (" + std::to_string(bytes) +
           " bytes).\n";
}

TEST(EndMark, InAnLfFileCaretZIsData) {
    for (const Way& way : sort_ways) {
        TempDir dir;
        std::vector<std::string> lines = records(way.lines, 0, 3);
        std::vector<std::string> marked = records(way.lines / 100 + 1, 0, 4, "\x1a");
        // Every hundredth line starts with ^Z, the first one too, and the last has no LF.
        std::vector<std::string> all;
        for (size_t k = 0; k < lines.size(); ++k) {
            if (k % 100 == 0) all.push_back(marked[k / 100]);
            all.push_back(lines[k]);
        }
        std::string text = joined(all, "\n") + "\x1a" + "last";
        all.push_back("\x1alast");
        write_file(dir.file("IN.TXT"), text);
        RunResult r = run_sort(dir, way);
        EXPECT_EQ(r.exit_code, 0) << way.what << "\n" << r.err;
        EXPECT_EQ(r.files["OUT.TXT"], sorted_text(all, "\n")) << way.what;
        EXPECT_EQ(r.err.find("^Z"), std::string::npos) << way.what;
    }
}

TEST(EndMark, InACrLfFileCaretZBeforePaddingEndsTheData) {
    for (const Way& way : sort_ways) {
        TempDir dir;
        std::vector<std::string> lines = records(way.lines, 0, 5);
        write_file(dir.file("IN.TXT"), joined(lines, "\r\n") + std::string("\x1a\r\n\x1a\0\0\n\r", 8));
        RunResult r = run_sort(dir, way);
        EXPECT_EQ(r.exit_code, 0) << way.what << "\n" << r.err;
        EXPECT_EQ(r.files["OUT.TXT"], sorted_text(lines, "\r\n")) << way.what;
        EXPECT_EQ(r.err.find("^Z"), std::string::npos) << way.what;
        EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u) << way.what;
    }
}

// The records before the ^Z are the output; the run ends with exit code 4, and -R, which
// finds the block as it was before the input was read, reads the input again and ends so too.
TEST(EndMark, InACrLfFileDataAfterCaretZIsReportedAndEndsWithExitCode4) {
    for (const Way& way : sort_ways) {
        for (const char* format : {"V", "D"}) {
            if (format[0] == 'D' && way.lines > 3000) continue;  // delimited lines: in memory only
            TempDir dir;
            std::vector<std::string> before = records(way.lines, 0, 7);
            std::vector<std::string> after = records(way.lines / 3, way.lines, 8);
            const std::string head = joined(before, "\r\n");
            const std::string text = head + "\x1a" + "not the end\r\n" + joined(after, "\r\n");
            write_file(dir.file("IN.TXT"), text);
            const std::string what = std::string(way.what) + " " + format;
            RunResult r = run_sort(dir, way, format);
            const std::string expected = loss_line("C:IN.TXT", before.size() + 1, text.size() - head.size());
            EXPECT_EQ(r.exit_code, 4) << what << "\n" << r.err;
            EXPECT_TRUE(ends_with(r.err, expected)) << what << "\n" << r.err;
            EXPECT_EQ(r.files["OUT.TXT"], sorted_text(before, "\r\n")) << what;
            EXPECT_EQ(r.out.find("Elapsed time (Total)"), std::string::npos) << what;
            if (!way.flags.empty()) {
                EXPECT_NE(r.out.find("Pass 2."), std::string::npos) << what << ": merge passes";
            }
            ASSERT_EQ(r.files.count("SORTPARM.DAT"), 1u) << what;

            Way resumed = way;
            resumed.flags.push_back("-R");
            RunOptions options(resumed.flags, "", resumed.env);
            options.timeout_seconds = 120;
            RunResult again = run_morva(dir, options);
            EXPECT_EQ(again.exit_code, 4) << what << " resumed\n" << again.err;
            EXPECT_TRUE(ends_with(again.err, expected)) << what << " resumed\n" << again.err;
            EXPECT_EQ(again.files["OUT.TXT"], sorted_text(before, "\r\n")) << what << " resumed";
        }
    }
}

TEST(EndMark, AMergeJobReportsDataAfterCaretZInOneOfItsFiles) {
    // Large enough for the final pass in key ranges on several threads.
    std::vector<std::string> a = records(60000, 0, 9), b = records(60000, 60000, 10), c = records(20000, 120000, 11);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::sort(c.begin(), c.end());
    const std::string head = joined(std::vector<std::string>(b.begin(), b.begin() + 40000), "\r\n");
    const std::string b_text = head + "\x1azz\r\n" + joined(std::vector<std::string>(b.begin() + 40000, b.end()), "\r\n");
    std::vector<std::string> kept = a;
    kept.insert(kept.end(), b.begin(), b.begin() + 40000);
    kept.insert(kept.end(), c.begin(), c.end());
    for (const char* threads : {"1", "4"}) {
        TempDir dir;
        write_file(dir.file("A.TXT"), joined(a, "\r\n"));
        write_file(dir.file("B.TXT"), b_text);
        write_file(dir.file("C.TXT"), joined(c, "\r\n") + "\x1a");  // a trailing ^Z: padding
        RunOptions options({"M", "3", "A.TXT", "B.TXT", "C.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"}, "",
                           {{"MORVA_THREADS", threads}});
        options.timeout_seconds = 120;
        RunResult r = run_morva(dir, options);
        EXPECT_EQ(r.exit_code, 4) << threads << "\n" << r.err;
        EXPECT_TRUE(ends_with(r.err, loss_line("C:B.TXT", 40001, b_text.size() - head.size()))) << threads << "\n" << r.err;
        EXPECT_EQ(r.files["OUT.TXT"], sorted_text(kept, "\r\n")) << threads;
        EXPECT_NE(r.out.find("End Merge.  " + std::to_string(kept.size()) + " records written."), std::string::npos);

        RunOptions resume({"-R"}, "", {{"MORVA_THREADS", threads}});
        resume.timeout_seconds = 120;
        RunResult again = run_morva(dir, resume);
        EXPECT_EQ(again.exit_code, 4) << threads << " resumed\n" << again.err;
        EXPECT_EQ(again.files["OUT.TXT"], sorted_text(kept, "\r\n")) << threads << " resumed";
    }
    // LF files: every ^Z is data, the last one (without its LF) a record too.
    for (const char* threads : {"1", "4"}) {
        TempDir dir;
        std::vector<std::string> x = records(60000, 0, 12), y = records(60000, 60000, 13, "\x1a");
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        write_file(dir.file("X.TXT"), joined(x, "\n"));
        write_file(dir.file("Y.TXT"), joined(y, "\n") + "\x1a");
        // Y's keys all come before X's: its records, its last one among them, then X's.
        RunOptions options({"M", "2", "X.TXT", "Y.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"}, "",
                           {{"MORVA_THREADS", threads}});
        options.timeout_seconds = 120;
        RunResult r = run_morva(dir, options);
        EXPECT_EQ(r.exit_code, 0) << threads << "\n" << r.err;
        EXPECT_EQ(r.files["OUT.TXT"], joined(y, "\n") + "\x1a\n" + joined(x, "\n")) << threads;
    }
}

}  // namespace
