// Lines framed on several threads: a buffer of several MiB is cut into pieces that are
// counted apart before their records are entered, and every load must enter the records,
// lengths and end-mark stop that one thread's single scan enters.
#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "job/job.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "sort/record_loader.h"
#include "sort/record_store.h"
#include "status_checks.h"
#include "test_pool.h"
#include "test_support.h"

using namespace morva;

namespace {

// The record store the tests of this file load and sort in.
RecordStore record_store;
// The loads into it; a test that starts from nothing kept takes a new one.
std::optional<RecordLoader> loader{std::in_place, record_store};

struct Load {
    std::vector<std::string> records;
    std::vector<int32_t> counts;
    std::vector<int> results;
    int16_t longest = 0;
    std::string err;
};

// Loads contents chunk by chunk into one buffer of `capacity` bytes and `pointers` records.
Load load_with(const char* threads, const std::string& contents, bool lf, int32_t capacity, int32_t pointers) {
    setenv("MORVA_THREADS", threads, 1);
    read_worker_threads();
    loader.emplace(record_store);
    Job job;
    if (lf) job.params.options = option_lf_lines;
    TempDir dir;
    const std::string path = dir.file("IN.TXT");
    write_file(path, contents);
    job.figures.input_size = (int32_t)contents.size();
    EXPECT_TRUE(record_store.obtain(capacity, 1, pointers).is_ok());
    const int channel = file_open_read(path.c_str()).value();
    EXPECT_GT(channel, 0);
    Load load;
    int64_t bytes = 0;
    testing::internal::CaptureStderr();
    for (int guard = 0; guard < 100; ++guard) {
        int32_t count = -1;
        const int result = value_of(loader->load_chunk(job, test_pool(), &count, capacity, channel, 0, &load.longest, &bytes));
        load.counts.push_back(count);
        load.results.push_back(result);
        for (int32_t k = 1; k <= count; ++k) {
            const unsigned char* r = record_store.record(k);
            load.records.emplace_back(reinterpret_cast<const char*>(r), (size_t)loader->line_length(r));
        }
        if (result == -1) break;
    }
    load.err = testing::internal::GetCapturedStderr();
    file_close(channel);
    record_store.release();
    unsetenv("MORVA_THREADS");
    read_worker_threads();
    return load;
}

// Lines of 0-60 bytes, some holding what is data and not a line end: a lone CR or LF, a CR
// before the CR LF, a ^Z inside the line, and in the first tenth of the lines a ^Z after a
// lone LF (a piece holding one is counted the slow way, the others the fast way).
std::string tricky_lines(int count, const char* end, unsigned seed) {
    Random random(seed);
    std::string text;
    for (int k = 0; k < count; ++k) {
        const int length = (int)random.next(61);
        for (int c = 0; c < length; ++c) text += random.letter();
        switch (random.next(40)) {
            case 0: text += "\r"; break;
            case 1: text += "x\ny"; break;
            case 2: text += k < count / 10 ? "\n\x1A" : "\n"; break;
            case 3: text += "q\x1Aq"; break;
            default: break;
        }
        text += end;
    }
    return text;
}

struct FramingCase {
    const char* what;
    std::string contents;
    bool lf;
    int32_t pointers;  // records one load may enter
};

TEST(ThreadedFraming, EveryPieceIsEnteredAsOneThreadEntersIt) {
    const std::string crlf = tricky_lines(150000, "\r\n", 3);
    const std::string lf = tricky_lines(150000, "\n", 4);
    std::string with_nul = crlf;
    with_nul[with_nul.size() * 3 / 4] = '\0';
    // The end mark after a line end in the third quarter: loading stops there, the rest lost.
    std::string marked = crlf;
    const size_t end = marked.find("\r\n", marked.size() * 5 / 8);
    marked.insert(end + 2, "\x1A" "after the mark\r\n");
    const FramingCase cases[] = {
        {"CR LF lines", crlf, false, 1 << 20},
        {"LF lines (a ^Z is data)", lf, true, 1 << 20},
        {"CR LF lines with a NUL in a late piece", with_nul, false, 1 << 20},
        {"CR LF lines with the end mark in a late piece", marked, false, 1 << 20},
        {"CR LF lines that fill the record table in the middle of a piece", crlf, false, 100001},
        {"LF lines that fill the record table", lf, true, 77777},
    };
    for (const FramingCase& c : cases) {
        const int32_t capacity = (int32_t)c.contents.size() + 16;
        const Load one = load_with("1", c.contents, c.lf, capacity, c.pointers);
        ASSERT_GT(one.records.size(), 50000u) << c.what;
        const Load many = load_with("8", c.contents, c.lf, capacity, c.pointers);
        EXPECT_EQ(many.counts, one.counts) << c.what;
        EXPECT_EQ(many.results, one.results) << c.what;
        EXPECT_EQ(many.longest, one.longest) << c.what;
        EXPECT_EQ(many.err, one.err) << c.what;
        EXPECT_TRUE(many.records == one.records) << c.what;
    }
}

}  // namespace
