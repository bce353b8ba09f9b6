// Inputs already in key order, in reverse and in two interleaved ascending runs, with equal
// keys and without, through the real binary: the output is the reference order (for a job
// without --stable or --unique whose keys tie, the keys in order and every record kept),
// --stable keeps equal keys in input order and --unique the first of them, and the
// console shows the QuickSort's progress lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int key_length = 8;

std::string key_of(const std::string& line) { return line.substr(0, key_length); }

// Lines of an 8-digit key (each value twice when tied) and 0-20 letters, in the order of
// the shape.
std::vector<std::string> shaped_lines(const std::string& shape, int n, bool tied) {
    Random random(31);
    std::vector<std::string> lines;
    for (int k = 0; k < n; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "%08d", tied ? k / 2 : k);
        std::string line = key;
        const int rest = (int)random.next(21);
        for (int c = 0; c < rest; ++c) line += random.letter();
        lines.push_back(line);
    }
    if (shape == "reverse") {
        std::reverse(lines.begin(), lines.end());
    } else if (shape == "two runs") {
        std::vector<std::string> runs;
        for (size_t k = 0; k < lines.size(); k += 2) runs.push_back(lines[k]);
        for (size_t k = 1; k < lines.size(); k += 2) runs.push_back(lines[k]);
        lines = runs;
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(PresortedInputs, SortInTheReferenceOrderWithTheQuickSortsProgressLines) {
    for (const char* shape : {"sorted", "reverse", "two runs"}) {
        for (bool tied : {false, true}) {
            const std::vector<std::string> input = shaped_lines(shape, 30000, tied);
            std::vector<std::string> stable = input;
            std::stable_sort(stable.begin(), stable.end(),
                             [](const std::string& a, const std::string& b) { return key_of(a) < key_of(b); });
            std::vector<std::string> unique;
            for (const std::string& line : stable)
                if (unique.empty() || key_of(unique.back()) != key_of(line)) unique.push_back(line);
            for (const char* option : {"", "--stable", "--unique"}) {
                const std::string what = std::string(shape) + (tied ? " with ties " : " ") + option;
                TempDir dir;
                write_file(dir.file("IN.TXT"), joined(input));
                std::vector<std::string> args = {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"};
                if (*option != '\0') args.insert(args.begin(), option);
                RunResult r = run_morva(dir, RunOptions(args));
                ASSERT_EQ(r.exit_code, 0) << what << r.err;
                const std::string& out = r.files.at("OUT.TXT");
                if (std::string(option) == "--unique") {
                    EXPECT_EQ(out, joined(unique)) << what;
                } else if (*option != '\0' || !tied) {
                    EXPECT_EQ(out, joined(stable)) << what;
                } else {
                    // The QuickSort's own order of equal keys: keys in order, every record once.
                    std::vector<std::string> got = lines_of(out), want = input;
                    for (size_t k = 1; k < got.size(); ++k) ASSERT_LE(key_of(got[k - 1]), key_of(got[k])) << what;
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_TRUE(got == want) << what;
                }
                // The lines the QuickSort writes for this order (the sort of one thread
                // without the merge of runs wrote exactly these).
                const std::string lines = std::string(shape) == "two runs"
                                              ? "\r 13%\r 25%\r 50%\r"
                                              : "\r 13%\r 13%\r 25%\r 38%\r 38%\r 50%\r 50%\r 63%\r 63%\r 75%\r 88%\r 88%"
                                                "\r100%\r 50%\r";
                EXPECT_NE(r.out.find("  0% Complete. " + lines + "100% Complete."), std::string::npos) << what << r.out;
            }
        }
    }
}

}  // namespace
