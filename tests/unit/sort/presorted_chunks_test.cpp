// Chunks already in order, in reverse or in a few interleaved runs are merged instead of
// partitioned: the same permutation as the QuickSort where the keys are all distinct, the
// input order of equal keys for a --stable or --unique job, the QuickSort itself where a
// job's equal keys would come out otherwise, and always the QuickSort's progress lines.
// Keys that all begin alike sort on images taken after their shared start, again in the
// order and with the lines of the full comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "job/job.h"
#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "sort/in_memory_sort.h"
#include "test_pool.h"
#include "sort/record_store.h"
#include "status_checks.h"

using namespace morva;

namespace {
// The job the test set up (the tests' own, reset by the fixtures) and its comparator,
// rebuilt with it.
Job job;
Comparator comparator;
}  // namespace

namespace {

constexpr int record_bytes = 16;

// Fixed records of 16 bytes, one key of key_length characters from the start.
void use_key(int key_length, uint8_t options) {
    job.params = SortParameters{};
    reset_user_compares();
    job.params.record_length = record_bytes;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, 0, -1, (uint8_t)key_length, 'C', {0, 0}};
    job.params.options = options;
    job.params.method = 'q';
    comparator = Comparator(job.params);
}

// Values in the order of a shape; `tied` halves them, so that each key comes twice.
std::vector<int> shape_values(const std::string& shape, int n, bool tied) {
    std::vector<int> values;
    std::mt19937 random(99);
    const int runs = shape == "two runs" ? 2 : shape == "five runs" ? 5 : 1;
    for (int k = 0; k < n; ++k) {
        int v = shape == "reverse"      ? n - 1 - k
                : shape == "organ pipe" ? (k < n / 2 ? 2 * k : 2 * (n - 1 - k) + 1)
                : shape == "random"     ? (int)(random() % (unsigned)n)
                : runs > 1              ? (k % (n / runs)) * runs + k / (n / runs)  // run r holds r, r+runs, ...
                                        : k;
        values.push_back(tied ? v / 2 : v);
    }
    return values;
}

struct Chunk {
    std::vector<unsigned char> bytes;
    std::vector<RecordPointer> table;
    explicit Chunk(const std::vector<std::string>& records)
        : bytes(records.size() * record_bytes + 1), table(records.size() + 1) {
        for (size_t k = 0; k < records.size(); ++k) {
            std::memcpy(&bytes[k * record_bytes], records[k].data(), record_bytes);
            table[k + 1] = &bytes[k * record_bytes];
        }
    }
    std::vector<long> positions() const {
        std::vector<long> out;
        for (size_t k = 1; k < table.size(); ++k) out.push_back((table[k] - bytes.data()) / record_bytes);
        return out;
    }
};

// Records "vvvvvvvv" then the input number (not in the key).
std::vector<std::string> records_of(const std::vector<int>& values) {
    std::vector<std::string> records;
    for (size_t k = 0; k < values.size(); ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%08d%08d", values[k], (int)k);
        records.emplace_back(text, record_bytes);
    }
    return records;
}

struct Sorted {
    std::vector<long> positions;
    std::string lines;
};

Sorted sort_captured(const std::vector<std::string>& records, bool runs, bool prefixes) {
    Chunk chunk(records);
    ChunkSort sort;
    sort.sorted_runs = runs;
    comparator = Comparator(job.params), comparator.allow_images(prefixes);
    job.figures.load_start_percent = 5;
    job.figures.chunk_percent_span = 90;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_GOES_ON(
        sort_records(job, comparator, test_pool(), chunk.table.data(), (int32_t)records.size(), sort));
    Sorted out;
    out.lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "   ");
    comparator = Comparator(job.params), comparator.allow_images(true);
    EXPECT_EQ(sort.depth, 0);
    out.positions = chunk.positions();
    return out;
}

// The input positions in key order, equal keys in input order.
std::vector<long> stable_order(const std::vector<std::string>& records, int key_length) {
    std::vector<long> order(records.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = (long)k;
    std::stable_sort(order.begin(), order.end(), [&](long a, long b) {
        return records[(size_t)a].compare(0, (size_t)key_length, records[(size_t)b], 0, (size_t)key_length) < 0;
    });
    return order;
}

class PresortedChunkTest : public ::testing::Test {
protected:
    void SetUp() override { job.figures = MemoryFigures{}; }
    void TearDown() override {
        comparator = Comparator(job.params), comparator.allow_images(true);
        job.figures = MemoryFigures{};
        reset_user_compares();
        job.params = SortParameters{};
    }
};

TEST_F(PresortedChunkTest, RunsMergeIntoTheQuickSortsOrderOrTheStableOneWithTheQuickSortsLines) {
    const char* const shapes[] = {"sorted", "reverse", "two runs", "five runs", "organ pipe", "random"};
    const uint8_t jobs[] = {0, option_stable, option_unique};
    int stable_differs = 0;
    for (int n : {3000, 40000}) {
        for (const char* shape : shapes) {
            for (bool tied : {false, true}) {
                for (uint8_t options : jobs) {
                    SCOPED_TRACE(std::string(shape) + (tied ? " with ties" : "") + " options " +
                                 std::to_string(options) + " n " + std::to_string(n));
                    // A key of 8 characters (held whole by the image) and of 10 (not).
                    for (int key_length : {8, 10}) {
                        use_key(key_length, options);
                        std::vector<std::string> records = records_of(shape_values(shape, n, tied));
                        if (key_length == 10)
                            for (std::string& record : records) record[8] = record[9] = 'x';
                        Sorted merged = sort_captured(records, true, true);
                        Sorted quick = sort_captured(records, false, true);
                        EXPECT_EQ(merged.lines, quick.lines) << "the QuickSort's progress lines";
                        if (n > 10000) {
                            EXPECT_NE(quick.lines.find('%'), std::string::npos);
                        }
                        if (!job.stable() || !tied || std::string(shape) == "random") {
                            ASSERT_EQ(merged.positions, quick.positions) << "key length " << key_length;
                        } else {
                            // The stable job's order, as settling its equal keys leaves it.
                            ASSERT_EQ(merged.positions, stable_order(records, key_length)) << "key length " << key_length;
                            stable_differs += quick.positions != merged.positions;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(stable_differs, 0) << "the QuickSort leaves some ties out of input order, the merge none";
}

// Records that begin with the same `shared` characters; then 10 letters and digits of
// `values` kinds each (too many for ranks to hold the key whole).
std::vector<std::string> shared_start_records(int n, int shared, int values, bool sorted) {
    std::mt19937 random(5);
    std::vector<std::string> records;
    for (int k = 0; k < n; ++k) {
        std::string record(64, ' ');
        for (int c = 0; c < shared; ++c) record[(size_t)c] = "https://www.example.com/catalogue/items/"[c % 40];
        for (int c = shared; c < shared + 10; ++c) record[(size_t)c] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % (unsigned)values];
        records.push_back(record);
    }
    if (sorted) std::sort(records.begin(), records.end());
    return records;
}

TEST_F(PresortedChunkTest, KeysThatBeginAlikeSortAsByTheFullComparison) {
    struct Case {
        const char* what;
        int shared, values, key_length;
        bool sorted;
    };
    const Case cases[] = {
        {"40 shared characters of a 50-character key", 40, 36, 50, false},
        {"40 shared characters, few values after them (ties)", 40, 3, 50, false},
        {"5 shared characters of a 15-character key", 5, 36, 15, false},
        {"44 shared characters, the rest of 6 held whole", 44, 36, 50, false},
        {"40 shared characters, in order", 40, 36, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        job.params = SortParameters{};
        reset_user_compares();
        job.params.record_length = 64;
        job.params.key_count = 2;
        job.params.key_table[0] = KeyField{0, 0, -1, (uint8_t)c.key_length, 'C', {0, 0}};
        job.params.method = 'q';
        comparator = Comparator(job.params);
        std::vector<std::string> records = shared_start_records(20000, c.shared, c.values, c.sorted);
        std::vector<unsigned char> bytes;
        for (const std::string& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
        auto sort_all = [&](bool prefixes) {
            std::vector<RecordPointer> table(records.size() + 1);
            for (size_t k = 0; k < records.size(); ++k) table[k + 1] = &bytes[k * 64];
            comparator = Comparator(job.params), comparator.allow_images(prefixes);
            job.figures.load_start_percent = 0;
            job.figures.chunk_percent_span = 100;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), table.data(), (int32_t)records.size()));
            Sorted out;
            out.lines = testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            comparator = Comparator(job.params), comparator.allow_images(true);
            for (size_t k = 1; k < table.size(); ++k) out.positions.push_back((table[k] - bytes.data()) / 64);
            return out;
        };
        Sorted keyed = sort_all(true), full = sort_all(false);
        EXPECT_EQ(keyed.positions, full.positions);
        EXPECT_EQ(keyed.lines, full.lines);
        EXPECT_NE(keyed.lines.find('%'), std::string::npos);
    }
}

}  // namespace
