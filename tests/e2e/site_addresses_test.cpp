// Lines like the addresses of a few sites' pages: every line shares only "http", the lines
// of one site a long start, so the sort's parts that hold one site image their keys after
// that start. Sorted with one thread and with several, each job gives the same bytes
// (output, console, files), and the output is the input in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

const char* const sites[] = {"http://www.example.com/items/", "https://www.example.com/items/",
                             "http://www.example.org/items/", "https://www.example.org/items/",
                             "http://shop.example.com/",      "https://shop.example.com/",
                             "http://docs.example.net/a/",    "https://docs.example.net/a/"};

// count lines of the sites in no order, each with a page name of 12 letters (distinct
// keys) or of one of ten names (equal keys), then up to 20 more characters; no CR LF.
std::vector<std::string> site_lines(int count, unsigned seed, bool few_pages) {
    Random random(seed);
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        std::string line = sites[random.next(8)];
        if (few_pages) line += "abcabcabcab" + std::to_string(random.next(10));
        else
            for (int c = 0; c < 12; ++c) line += (char)('a' + random.next(26));
        const int rest = (int)random.next(21);
        for (int c = 0; c < rest; ++c) line += (char)('A' + random.next(26));
        lines.push_back(line);
    }
    return lines;
}

struct SiteJob {
    const char* what;
    bool few_pages;
    const char* sequence;  // A or D
    const char* length;    // of the key, from the first character
};

const SiteJob site_jobs[] = {
    {"distinct keys, ascending", false, "A", "60"},
    {"distinct keys, descending", false, "D", "60"},
    {"a key that ends within a site's start", false, "A", "20"},
    {"equal keys", true, "A", "60"},
};

// The lines in key order: the first length characters as unsigned bytes, a shorter line
// before a longer one it begins; equal keys keep no particular order, so only their
// multiset is compared for those.
std::vector<std::string> in_key_order(std::vector<std::string> lines, size_t length, bool descending) {
    auto key = [length](const std::string& line) { return line.substr(0, std::min(length, line.size())); };
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        return descending ? key(b) < key(a) : key(a) < key(b);
    });
    return lines;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(SiteAddresses, ThreadsGiveTheBytesOfOneThreadInKeyOrder) {
    for (const SiteJob& job : site_jobs) {
        SCOPED_TRACE(job.what);
        const std::vector<std::string> lines = site_lines(60000, 23, job.few_pages);
        const std::string input = joined(lines);
        const std::vector<std::string> args = {"Q", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", job.length, "C", job.sequence, "0"};
        auto run = [&](const char* threads) {
            TempDir dir;
            write_file(dir.file("IN.TXT"), input);
            return run_morva(dir, RunOptions(args, "", {{"MORVA_THREADS", threads}}));
        };
        const RunResult one = run("1");
        ASSERT_EQ(one.exit_code, 0) << one.err;
        ASSERT_EQ(one.files.count("OUT.TXT"), 1u);
        const std::vector<std::string> sorted = split_lines(one.files.at("OUT.TXT"));
        ASSERT_EQ(one.files.at("OUT.TXT").size(), input.size());
        const std::vector<std::string> expected = in_key_order(lines, (size_t)std::stoi(job.length), *job.sequence == 'D');
        if (!job.few_pages && std::string(job.length) == "60") {
            EXPECT_TRUE(sorted == expected) << "the lines in key order";
        } else {
            // Keys tie: the same lines, each key's lines together in key order.
            std::vector<std::string> a = sorted, b = lines;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_TRUE(a == b) << "the lines of the input";
            EXPECT_TRUE(in_key_order(sorted, (size_t)std::stoi(job.length), *job.sequence == 'D') == sorted)
                << "in key order";
        }
        for (const char* threads : {"4", "16"})
            expect_same_as_one_thread(one, run(threads), std::string(job.what) + ", " + threads + " threads");
    }
}

}  // namespace
