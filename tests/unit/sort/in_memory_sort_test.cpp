// QuickSort and HeapSort on tables of records, against a reference order; the QuickSort's
// progress lines; and an input that nests the QuickSort as deep as it can go.
#include "sort/in_memory_sort.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "control/parameters.h"
#include "keys/compare.h"
#include "sort/sort_figures.h"
#include "test_support.h"

namespace {

constexpr int record_bytes = 8;

// Fixed records of 8 bytes, one character key over all of them, ascending.
void use_character_key() {
    reset_parameters();
    reset_key_compares();
    params.record_length = record_bytes;
    params.key_count = 2;
    params.key_table[0] = KeyField{0, 0, -1, record_bytes, 'C', {0, 0}};
    bind_key_compares();
}

std::vector<std::string> make_keys(const std::string& shape, int n) {
    std::vector<std::string> keys;
    std::mt19937 random(12345);
    for (int k = 0; k < n; ++k) {
        int value = shape == "sorted" ? k : shape == "reverse" ? n - k : shape == "equal" ? 7
                    : shape == "few" ? (int)(random() % 5) : (int)(random() % 1000000);
        char text[16];
        std::snprintf(text, sizeof text, "%08d", value % 100000000);
        keys.emplace_back(text, record_bytes);
    }
    return keys;
}

// A table whose entries 1..n address the records; entry 0 is unused.
struct Chunk {
    std::vector<unsigned char> bytes;
    std::vector<RecordPointer> table;
    explicit Chunk(const std::vector<std::string>& keys) : bytes(keys.size() * record_bytes + 1), table(keys.size() + 1) {
        for (size_t k = 0; k < keys.size(); ++k) {
            std::memcpy(&bytes[k * record_bytes], keys[k].data(), record_bytes);
            table[k + 1] = &bytes[k * record_bytes];
        }
        table[0] = nullptr;
    }
    // The input position of the record in each entry.
    std::vector<long> positions() const {
        std::vector<long> out;
        for (size_t k = 1; k < table.size(); ++k) out.push_back((table[k] - bytes.data()) / record_bytes);
        return out;
    }
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (size_t k = 1; k < table.size(); ++k) out.emplace_back(reinterpret_cast<const char*>(table[k]), record_bytes);
        return out;
    }
};

class InMemorySortTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_character_key();
        reset_sort_figures();
    }
    void TearDown() override { reset_key_compares(); }
};

TEST_F(InMemorySortTest, BothSortsGiveTheReferenceOrderAndKeepEveryRecord) {
    for (char method : {'q', 'h', 'S', 'Q', 'H'}) {
        for (const char* shape : {"sorted", "reverse", "equal", "few", "random"}) {
            for (int n : {0, 1, 2, 3, 17, 1000, 4099}) {
                params.method = method;
                std::vector<std::string> keys = make_keys(shape, n);
                Chunk chunk(keys);
                RecordPointer before0 = chunk.table[0];
                std::vector<RecordPointer> entries(chunk.table.begin() + 1, chunk.table.end());
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                sort_records(chunk.table.data(), n);
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "   ");
                std::sort(keys.begin(), keys.end());
                EXPECT_EQ(chunk.order(), keys) << method << " " << shape << " " << n;
                std::vector<RecordPointer> after(chunk.table.begin() + 1, chunk.table.end());
                std::sort(entries.begin(), entries.end());
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, entries) << method << " " << shape << " " << n;
                EXPECT_EQ(chunk.table[0], before0);
                EXPECT_EQ(sort_depth, 0);
            }
        }
    }
}

// The QuickSort as the recursive algorithm states it, for the order and the progress lines.
int16_t reference_depth, reference_mark;
std::string reference_lines;

void reference_quick_sort(int32_t lo, int32_t hi, RecordPointer* t) {
    ++reference_depth;
    int32_t i = lo, j = hi;
    RecordPointer pivot = t[(lo + hi) / 2];
    do {
        while (compare_records(t[i], pivot) > 0) ++i;
        while (compare_records(pivot, t[j]) > 0) --j;
        if (j < i) break;
        std::swap(t[i], t[j]);
        ++i;
        --j;
    } while (j >= i);
    if (j > lo) reference_quick_sort(lo, j, t);
    if (i < hi) reference_quick_sort(i, hi, t);
    --reference_depth;
    if (hi - lo > 1000) {
        char line[16] = "";
        if (reference_depth == 1) {
            std::snprintf(line, sizeof line, "\r%3d%%", load_start_percent + chunk_percent_span / 2);
            reference_mark = 50;
        } else if (reference_depth == 2) {
            reference_mark += 25;
            std::snprintf(line, sizeof line, "\r%3d%%", load_start_percent + reference_mark * chunk_percent_span / 100);
        } else if (reference_depth == 3) {
            std::snprintf(line, sizeof line, "\r%3d%%",
                          load_start_percent + (reference_mark + 13) * chunk_percent_span / 100);
        }
        reference_lines += line;
    }
}

TEST_F(InMemorySortTest, QuickSortKeepsTheRecursiveOrderAndItsProgressLines) {
    params.method = 's';
    load_start_percent = 10;
    chunk_percent_span = 40;
    for (const char* shape : {"random", "few", "sorted", "reverse", "equal"}) {
        std::vector<std::string> keys = make_keys(shape, 20000);
        Chunk ours(keys), reference(keys);
        reference_depth = 0;
        reference_mark = 0;
        reference_lines.clear();
        reference_quick_sort(1, (int32_t)keys.size(), reference.table.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sort_records(ours.table.data(), (int32_t)keys.size());
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ours.positions(), reference.positions()) << shape;  // the same records in the same places
        EXPECT_EQ(out, reference_lines) << shape;
        EXPECT_FALSE(out.empty()) << shape;
    }
}

TEST_F(InMemorySortTest, NoProgressLinesForAThousandOrAThousandAndOneRecords) {
    params.method = 'q';
    load_start_percent = 0;
    chunk_percent_span = 100;
    for (int n : {1000, 1001}) {
        Chunk chunk(make_keys("random", n));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sort_records(chunk.table.data(), n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << n;
        testing::internal::GetCapturedStderr();
    }
}

// An input on which every partition splits off a single record: the middle record of
// each range is the lowest in it. Built by following the swaps the sort will make.
std::vector<int32_t> nesting_input(int n) {
    std::vector<int32_t> label(n + 1), value(n + 1);
    for (int p = 1; p <= n; ++p) label[p] = p;
    int32_t next = 0;
    for (int lo = 1; lo <= n; ++lo) {
        int mid = (lo + n) / 2;
        value[label[mid]] = next++;
        std::swap(label[lo], label[mid]);
    }
    std::vector<int32_t> records(n);
    for (int p = 1; p <= n; ++p) records[p - 1] = value[p];
    return records;
}

int16_t deepest;

int compare_and_note_depth(const unsigned char* x, const unsigned char* y, int) {
    if (sort_depth > deepest) deepest = sort_depth;
    int32_t a, b;
    std::memcpy(&a, x, 4);
    std::memcpy(&b, y, 4);
    return a < b ? -1 : a > b ? 1 : 0;
}

void sort_nesting_input(void* context) {
    int n = *static_cast<int*>(context);
    // Far less stack than a recursion of n calls would take.
    rlimit limit;
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = 384 * 1024;
    setrlimit(RLIMIT_STACK, &limit);
    reset_parameters();
    reset_key_compares();
    install_user_compare('X', compare_and_note_depth);
    params.record_length = 4;
    params.key_count = 2;
    params.key_table[0] = KeyField{0, 0, -1, 4, 'X', {0, 0}};
    params.method = 'q';
    bind_key_compares();
    std::vector<int32_t> records = nesting_input(n);
    std::vector<RecordPointer> table(n + 1);
    for (int k = 0; k < n; ++k) table[k + 1] = reinterpret_cast<RecordPointer>(&records[k]);
    deepest = 0;
    sort_records(table.data(), n);
    bool ordered = true;
    for (int k = 1; k <= n; ++k) {
        int32_t v;
        std::memcpy(&v, table[k], 4);
        ordered = ordered && v == k - 1;
    }
    std::fprintf(stderr, "|ordered %d deepest %d|", ordered ? 1 : 0, (int)deepest);
}

TEST(QuickSortNesting, AnInputThatNestsEveryPartitionDoesNotExhaustTheStack) {
    int n = 20000;
    RunResult r = run_in_child("", sort_nesting_input, &n);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("|ordered 1 deepest " + std::to_string(n - 1) + "|"), std::string::npos) << r.err;
}

}  // namespace
