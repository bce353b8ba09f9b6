// QuickSort and HeapSort on tables of records, against a reference order; the QuickSort's
// progress lines; orders that degenerate a middle pivot, bounded to O(n log n) and keeping
// the progress lines, beside those that keep every tie in place; and the sorts on
// keyed records (key prefix images), which must give exactly the order, the progress lines
// and the warnings of the sorts on the records themselves.
#include "sort/in_memory_sort.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/parameters.h"
#include "key_cases.h"
#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "platform/threads.h"
#include "sort/record_store.h"
#include "status_checks.h"
#include "test_pool.h"
#include "test_support.h"

using namespace morva;

namespace {
// The job the test set up (the tests' own, reset by the fixtures) and its comparator,
// rebuilt with it.
Job job;
// The reference sorts and some of the order checks compare through this object as well, so a
// change of key in job.params needs a new Comparator before any of them runs. allow_images on it
// switches between sorting by key images and comparing in full.
Comparator comparator;
}  // namespace

namespace {

// The record store the tests of this file load and sort in.
RecordStore record_store;

constexpr int record_bytes = 8;

// Fixed records of 8 bytes, one character key over all of them, ascending.
void use_character_key() {
    // Starting from blank parameters drops whatever key, method or options an earlier test left.
    // The comparator is rebuilt last, once the key is in place; the method is left to each test.
    job.params = SortParameters{};
    reset_user_compares();
    job.params.record_length = record_bytes;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, 0, -1, record_bytes, 'C', {0, 0}};
    comparator = Comparator(job.params);
}

// The generator starts from the same seed on each call, so a shape and a size always give the same
// keys. Zero filling makes byte order equal number order: 42 becomes "00000042" and sorts before
// "00000100". A shape name not listed here gives random values.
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
    // The table points into bytes, so a copy of a Chunk would still address the records of the
    // original; tests that need the same input twice build two from the same keys. The extra byte
    // keeps the storage from being empty when there are no records.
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
        // Two chunks hold their records at different addresses, so their tables can't be compared
        // directly. The position in the input can, and it also tells apart records whose bytes are
        // the same.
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
        job.figures = MemoryFigures{};
    }
    void TearDown() override { reset_user_compares(); }
};

TEST_F(InMemorySortTest, BothSortsGiveTheReferenceOrderAndKeepEveryRecord) {
    for (char method : {'q', 'h', 'S', 'Q', 'H'}) {
        for (const char* shape : {"sorted", "reverse", "equal", "few", "random"}) {
            // The small sizes cover the empty table, a single record and the first real
            // partitions. 4099 is large enough for the QuickSort to have parts that print
            // progress, which is captured and dropped here.
            for (int n : {0, 1, 2, 3, 17, 1000, 4099}) {
                job.params.method = method;
                std::vector<std::string> keys = make_keys(shape, n);
                Chunk chunk(keys);
                RecordPointer before0 = chunk.table[0];
                // The addresses are kept from before the sort. Sorted and compared with those
                // found afterwards, they prove that each record is still there exactly once; the
                // keys alone would not show one record entered twice in place of an equal one.
                std::vector<RecordPointer> entries(chunk.table.begin() + 1, chunk.table.end());
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                ChunkSort sort;
                // A depth left over from an earlier sort: the sort must not build on it, and has
                // to leave 0 behind, as checked below.
                sort.depth = 7;
                EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), chunk.table.data(), n, sort));
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "   ");
                std::sort(keys.begin(), keys.end());
                EXPECT_EQ(chunk.order(), keys) << method << " " << shape << " " << n;
                std::vector<RecordPointer> after(chunk.table.begin() + 1, chunk.table.end());
                std::sort(entries.begin(), entries.end());
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, entries) << method << " " << shape << " " << n;
                EXPECT_EQ(chunk.table[0], before0);
                EXPECT_EQ(sort.depth, 0);
            }
        }
    }
}

// The QuickSort as the recursive algorithm states it, for the order and the progress lines.
int16_t reference_depth, reference_mark;
// Collects what the reference would print. The function only adds to it and carries on from the
// depth and mark it finds, so all three must be reset before each outermost call.
std::string reference_lines;

// Partitions around the middle record, sorts the lower part, then the upper, and notes a progress
// line only after both are done. Lower before upper matters for more than the order:
// reference_mark grows as parts finish, so swapping the two calls would change the lines.
void reference_quick_sort(int32_t lo, int32_t hi, RecordPointer* t) {
    ++reference_depth;
    int32_t i = lo, j = hi;
    RecordPointer pivot = t[(lo + hi) / 2];
    // The comparator's result is positive when its first argument sorts before the second. Both
    // scans therefore stop at a record equal to the pivot, and equal records are swapped with each
    // other; this is what fixes where ties end up. The pivot is a copied address, so the swaps do
    // not change it.
    do {
        while (comparator.compare(t[i], pivot) > 0) ++i;
        while (comparator.compare(pivot, t[j]) > 0) --j;
        if (j < i) break;
        std::swap(t[i], t[j]);
        ++i;
        --j;
    } while (j >= i);
    if (j > lo) reference_quick_sort(lo, j, t);
    if (i < hi) reference_quick_sort(i, hi, t);
    --reference_depth;
    // The depth has already been lowered, so the outermost call sees 0 and adds an empty text; its
    // two parts see 1. With a start of 10 and a span of 40, the two parts of the lower half give
    // 10 + 25 * 40 / 100 = 20% and then 30%, if each spans more than 1,000 entries.
    if (hi - lo > 1000) {
        char line[16] = "";
        if (reference_depth == 1) {
            std::snprintf(line, sizeof line, "\r%3d%%", job.figures.load_start_percent + job.figures.chunk_percent_span / 2);
            reference_mark = 50;
        } else if (reference_depth == 2) {
            reference_mark += 25;
            std::snprintf(line, sizeof line, "\r%3d%%", job.figures.load_start_percent + reference_mark * job.figures.chunk_percent_span / 100);
        } else if (reference_depth == 3) {
            std::snprintf(line, sizeof line, "\r%3d%%",
                          job.figures.load_start_percent + (reference_mark + 13) * job.figures.chunk_percent_span / 100);
        }
        reference_lines += line;
    }
}

TEST_F(InMemorySortTest, QuickSortKeepsTheRecursiveOrderAndItsProgressLines) {
    job.params.method = 's';
    job.figures.load_start_percent = 10;
    job.figures.chunk_percent_span = 40;
    for (const char* shape : {"random", "few", "sorted", "reverse", "equal"}) {
        std::vector<std::string> keys = make_keys(shape, 20000);
        Chunk ours(keys), reference(keys);
        reference_depth = 0;
        reference_mark = 0;
        reference_lines.clear();
        reference_quick_sort(1, (int32_t)keys.size(), reference.table.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), ours.table.data(), (int32_t)keys.size()));
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // Stricter than comparing keys: a sort that gives a right order but places ties
        // differently fails here.
        EXPECT_EQ(ours.positions(), reference.positions()) << shape;  // the same records in the same places
        EXPECT_EQ(out, reference_lines) << shape;
        // Guards the comparison above against passing because neither side printed anything.
        EXPECT_FALSE(out.empty()) << shape;
    }
}

TEST_F(InMemorySortTest, NoProgressLinesForAThousandOrAThousandAndOneRecords) {
    job.params.method = 'q';
    job.figures.load_start_percent = 0;
    job.figures.chunk_percent_span = 100;
    // The range 1..1001 spans 1001 - 1 = 1,000, which is not over the limit of 1,000, and its
    // parts are smaller still.
    for (int n : {1000, 1001}) {
        Chunk chunk(make_keys("random", n));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), chunk.table.data(), n));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << n;
        testing::internal::GetCapturedStderr();
    }
}

// An input on which every partition splits off a single record: the middle record of
// each range is the lowest in it. Built by following the swaps the sort will make.
std::vector<int32_t> nesting_input(int n) {
    // label[p] is the input position of the record that the sort would have at p by now. Each step
    // gives the middle record of lo..n the next lowest value and then makes the swap that
    // partition will make, moving it to lo. For n = 5 the result is 1, 3, 0, 2, 4: the first pivot
    // is 0, and after its swap the middle of 2..5 is 1. Each value from 0 to n - 1 occurs once.
    const size_t count = (size_t)n;
    std::vector<size_t> label(count + 1);
    std::vector<int32_t> value(count + 1);
    for (size_t p = 1; p <= count; ++p) label[p] = p;
    int32_t next = 0;
    for (size_t lo = 1; lo <= count; ++lo) {
        size_t mid = (lo + count) / 2;
        value[label[mid]] = next++;
        std::swap(label[lo], label[mid]);
    }
    std::vector<int32_t> records(count);
    for (size_t p = 1; p <= count; ++p) records[p - 1] = value[p];
    return records;
}

// The notes of the site routine are globals because the routine receives only two records and a
// number, so it has no other way to reach them. Each test resets the one it reads before it sorts.
int16_t deepest;
int64_t comparisons;
const ChunkSort* watched_sort = nullptr;  // the sort whose depth the site routine notes

// 4-byte numbers, through a site routine that notes how deep the sort is and counts.
int compare_and_note_depth(const unsigned char* x, const unsigned char* y, int) {
    // Counting goes on whether or not a sort is watched; the depth is noted only while
    // watched_sort is set. The result has the usual sign, negative for a smaller first number,
    // whereas Comparator::compare is positive for records in ascending order.
    ++comparisons;
    if (watched_sort != nullptr && watched_sort->depth > deepest) deepest = watched_sort->depth;
    int32_t a, b;
    std::memcpy(&a, x, 4);
    std::memcpy(&b, y, 4);
    return a < b ? -1 : a > b ? 1 : 0;
}

void use_noted_number_key(char method) {
    job.params = SortParameters{};
    reset_user_compares();
    // The routine is installed after the reset, which would otherwise remove it, and before the
    // comparator is built. The key type 'X' in the key table is what ties the key to it.
    install_user_compare('X', compare_and_note_depth);
    job.params.record_length = 4;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, 0, -1, 4, 'X', {0, 0}};
    job.params.method = method;
    comparator = Comparator(job.params);
}

// The entries point straight into the vector's storage, so records must outlive the table and must
// not grow while it is in use.
std::vector<RecordPointer> table_of(std::vector<int32_t>& records) {
    std::vector<RecordPointer> table(records.size() + 1);
    for (size_t k = 0; k < records.size(); ++k) table[k + 1] = reinterpret_cast<RecordPointer>(&records[k]);
    return table;
}

// Far less stack than a recursion of n calls would take.
void limit_stack() {
    // The current limits are read first so that only the soft one changes. 384 KiB shared among
    // 20,000 nested calls would leave fewer than 20 bytes for each, so a sort that recursed that
    // deep could not finish. This is called only by the functions run in a child, so the test
    // process keeps its own stack limit.
    rlimit limit;
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = 384 * 1024;
    setrlimit(RLIMIT_STACK, &limit);
}

// Runs in the child process. Its variables are out of the parent's reach, so the outcome goes to
// stderr as text for the parent to search. The input holds 0 to n - 1 once each, so entry k must
// hold k - 1.
void sort_nesting_input(void* context) {
    int n = *static_cast<int*>(context);
    limit_stack();
    use_noted_number_key('q');
    std::vector<int32_t> records = nesting_input(n);
    std::vector<RecordPointer> table = table_of(records);
    deepest = 0;
    ChunkSort sort;
    watched_sort = &sort;
    EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), table.data(), n, sort));
    // The watched sort is a local of this function, so the pointer is cleared as soon as the
    // sorting is over.
    watched_sort = nullptr;
    bool ordered = true;
    for (int k = 1; k <= n; ++k) {
        int32_t v;
        std::memcpy(&v, table[(size_t)k], 4);
        ordered = ordered && v == k - 1;
    }
    std::fprintf(stderr, "|ordered %d deepest %d|", ordered ? 1 : 0, (int)deepest);
}

TEST(QuickSortNesting, AnInputThatNestsEveryPartitionDoesNotExhaustTheStack) {
    int n = 20000;
    RunResult r = run_in_child("", sort_nesting_input, &n);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("|ordered 1 deepest "), std::string::npos) << r.err;
    // The degenerate part is finished otherwise long before it nests n - 1 deep.
    int nested = std::atoi(r.err.c_str() + r.err.find("deepest ") + 8);
    // Halving 20,000 records evenly takes about 15 levels, so more than 20 shows that the input
    // did make the partitions nest, while fewer than 100 shows that this was cut short far below
    // the 19,999 levels of plain recursion.
    EXPECT_GT(nested, 20);
    EXPECT_LT(nested, 100);
}

// The same input with a built-in key type in place of the site routine. No routine runs that could
// note the depth, so the check is that the child ends normally on its small stack with the records
// in order.
void sort_nesting_input_keyed(void* context) {
    int n = *static_cast<int*>(context);
    limit_stack();
    job.params = SortParameters{};
    reset_user_compares();
    job.params.record_length = 4;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, 0, -1, 4, 'L', {0, 0}};  // keyed by its image
    job.params.method = 'q';
    comparator = Comparator(job.params);
    std::vector<int32_t> records = nesting_input(n);
    std::vector<RecordPointer> table = table_of(records);
    EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), table.data(), n));
    bool ordered = true;
    for (int k = 1; k <= n; ++k) {
        int32_t v;
        std::memcpy(&v, table[(size_t)k], 4);
        ordered = ordered && v == k - 1;
    }
    std::fprintf(stderr, "|ordered %d|", ordered ? 1 : 0);
}

TEST(QuickSortNesting, KeyedRecordsNestedEveryPartitionDeepDoNotExhaustTheStackEither) {
    int n = 20000;
    RunResult r = run_in_child("", sort_nesting_input_keyed, &n);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("|ordered 1|"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- adversarial orders

// The HeapSort as stated: sifting from position h within 1..size.
void reference_heap_sort(RecordPointer* t, int32_t n) {
    // Places x into the heap of entries 1..size, starting from the free entry h. It takes the
    // child that sorts later, moves it up and goes on below, until neither child sorts after x.
    // The latest record thus stands at entry 1. A tie between the children takes the left one and
    // a tie with x stops, which settles where equal records go.
    auto sift = [t](RecordPointer x, int32_t h, int32_t size) {
        int32_t j = 2 * h;
        while (j <= size) {
            if (j < size && comparator.compare(t[j], t[j + 1]) > 0) ++j;
            if (comparator.compare(x, t[j]) <= 0) break;
            t[h] = t[j];
            h = j;
            j = 2 * h;
        }
        t[h] = x;
    };
    // Entries above n / 2 have no children, so the heap is built from the last parent down to the
    // root. After that the root, the latest record left, is swapped to the end of a shrinking
    // range. Keys 1, 3, 2 become the heap 3, 1, 2, then 2, 1, 3, then 1, 2, 3. With n of 0 or 1
    // neither loop runs.
    for (int32_t l = n / 2; l >= 1; --l) sift(t[l], l, n);
    for (int32_t size = n; size > 1;) {
        std::swap(t[1], t[size]);
        --size;
        sift(t[1], 1, size);
    }
}

// Orders that defeat a QuickSort with a fixed pivot, and those it must keep handling as
// before. Keys repeat wherever the shape allows, so that the order of ties shows.
struct AdversarialOrder {
    const char* shape;
    // Where this is set, the QuickSort may place ties differently from the reference, so the test
    // compares only the keys, the progress lines and the set of records, not the exact places.
    bool degenerates;  // the middle pivot splits off a few records at a time
};
const AdversarialOrder adversarial_orders[] = {
    {"sorted", false}, {"reverse", false}, {"equal", false}, {"ten", false}, {"random", false},
    {"two runs", true}, {"organ pipe", true}, {"middle killer", true},
};

// For n = 200, "sorted" gives 0, 0, 1, 1 and so on, "two runs" gives 0 to 99 twice, and "organ
// pipe" rises from 0 to 99 and falls back to 0. The names must match those in adversarial_orders:
// one that is not listed falls through to the nesting input without a word.
std::vector<int32_t> adversarial_values(const std::string& shape, int n) {
    std::vector<int32_t> values;
    std::vector<int32_t> killer = nesting_input(n);
    std::mt19937 random(777);
    for (int k = 0; k < n; ++k) {
        values.push_back(shape == "sorted"       ? k / 2
                         : shape == "reverse"    ? (n - k) / 2
                         : shape == "equal"      ? 7
                         : shape == "ten"        ? (int32_t)(random() % 10)
                         : shape == "random"     ? (int32_t)(random() % (unsigned)(n / 2))
                         : shape == "two runs"   ? (k < n / 2 ? k : k - n / 2)
                         : shape == "organ pipe" ? (k < n / 2 ? k : n - 1 - k)
                                                 : killer[(size_t)k]);
    }
    return values;
}

std::vector<std::string> adversarial_keys(const std::string& shape, int n) {
    std::vector<std::string> keys;
    for (int32_t v : adversarial_values(shape, n)) {
        char text[16];
        std::snprintf(text, sizeof text, "%08d", (int)v);
        keys.emplace_back(text, record_bytes);
    }
    return keys;
}

TEST_F(InMemorySortTest, AdversarialOrdersSortInOrderAndKeepTheirTiesWhereTheyDoNotDegenerate) {
    job.figures.load_start_percent = 3;
    job.figures.chunk_percent_span = 60;
    // 200: a degenerate part is found among the parts sorted by plain recursion.
    for (int n : {200, 6000}) {
        for (const AdversarialOrder& order : adversarial_orders) {
            for (char method : {'q', 'h'}) {
                for (bool prefixes : {true, false}) {
                    SCOPED_TRACE(std::string(order.shape) + " method " + method + (prefixes ? " keyed" : " in full") +
                                 " n " + std::to_string(n));
                    job.params.method = method;
                    std::vector<std::string> keys = adversarial_keys(order.shape, n);
                    Chunk ours(keys), reference(keys);
                    reference_depth = 0;
                    reference_mark = 0;
                    reference_lines.clear();
                    // The reference HeapSort adds no progress lines, so reference_lines stays
                    // empty for 'h' and the sort under test must print nothing either.
                    if (method == 'h') reference_heap_sort(reference.table.data(), n);
                    else reference_quick_sort(1, n, reference.table.data());
                    // The switch belongs to the comparator object, so it is set again each time
                    // one is built. After the sort a comparator that allows images is put back,
                    // which the reference sorts of the next pass then use.
                    comparator = Comparator(job.params), comparator.allow_images(prefixes);
                    testing::internal::CaptureStdout();
                    testing::internal::CaptureStderr();
                    ChunkSort sort;
                    EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), ours.table.data(), n, sort));
                    std::string out = testing::internal::GetCapturedStdout();
                    EXPECT_EQ(testing::internal::GetCapturedStderr(), "   ");
                    comparator = Comparator(job.params), comparator.allow_images(true);
                    std::sort(keys.begin(), keys.end());
                    ASSERT_EQ(ours.order(), keys);
                    std::vector<long> positions = ours.positions();
                    std::sort(positions.begin(), positions.end());
                    for (int k = 0; k < n; ++k) ASSERT_EQ(positions[(size_t)k], k) << "every record once";
                    EXPECT_EQ(sort.depth, 0);
                    // The progress lines never change, not even where the order of ties may.
                    EXPECT_EQ(out, reference_lines);
                    // The HeapSort has no pivot to go wrong, so its ties are compared for all
                    // orders, those of the QuickSort only for orders that do not degenerate.
                    if (method == 'h' || !order.degenerates) {
                        EXPECT_EQ(ours.positions(), reference.positions());
                    }
                }
            }
        }
    }
}

TEST(QuickSortBound, NoOrderTakesMoreThanAFewTimesNLog2NComparisons) {
    const int n = 50000;
    const double n_log2_n = n * std::log2((double)n);
    for (const AdversarialOrder& order : adversarial_orders) {
        for (char method : {'q', 'h'}) {
            SCOPED_TRACE(std::string(order.shape) + " method " + method);
            use_noted_number_key(method);
            std::vector<int32_t> records = adversarial_values(order.shape, n);
            std::vector<RecordPointer> table = table_of(records);
            // Reset just before the sort. For n = 50,000, n * log2(n) is about 780,000, so the
            // bound of four times that is about 3.1 million, while n * n / 4 would be 625 million.
            comparisons = 0;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), table.data(), n));
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            // Neighbours in order give a result of 0 or more. These calls go through the counting
            // routine as well, so up to 49,999 of the comparisons checked below come from here,
            // which is small beside the bound.
            for (int k = 1; k < n; ++k) ASSERT_GE(comparator.compare(table[(size_t)k], table[(size_t)k + 1]), 0);
            // A middle pivot that degenerates would take about n * n / 4.
            EXPECT_LT((double)comparisons, 4 * n_log2_n) << comparisons;
            reset_user_compares();
        }
    }
}

// ---------------------------------------------------------------- keyed records

// Records of any form, each in storage of its own, and a table addressing them.
struct AnyChunk {
    std::vector<std::string> records;
    std::vector<RecordPointer> table;
    explicit AnyChunk(const std::vector<std::string>& given) : records(given), table(given.size() + 1) {
        // Each entry points into its string's own storage, so the vector must stay as built;
        // copying an AnyChunk would leave the copy's table addressing the original's records.
        for (size_t k = 0; k < records.size(); ++k) table[k + 1] = reinterpret_cast<RecordPointer>(&records[k][0]);
    }
    std::vector<long> positions() const {
        std::vector<long> out;
        // The records do not lie in one block, so a position can't be worked out from the address
        // and each entry is searched for. That takes about n * n steps, 9 million for the 3,000
        // records used below. An address that belongs to no record adds nothing, which leaves the
        // list short.
        for (size_t k = 1; k < table.size(); ++k)
            for (size_t i = 0; i < records.size(); ++i)
                if (table[k] == reinterpret_cast<const unsigned char*>(records[i].data())) out.push_back((long)i);
        return out;
    }
};

struct SortOutput {
    std::vector<RecordPointer> order;
    std::string out, err;
};

// Sorts the first n records with or without key images and returns the resulting order and both
// output streams. The start of 5 and the span of 90 are set on each call, so that the progress
// lines of two runs can be compared. The comparator is rebuilt from job.params, so the key and
// method must be set before the call.
SortOutput sort_and_capture(const RecordTable& table, int32_t n, bool prefixes) {
    comparator = Comparator(job.params), comparator.allow_images(prefixes);
    job.figures.load_start_percent = 5;
    job.figures.chunk_percent_span = 90;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ChunkSort sort;
    sort.store = &record_store;  // the store's own table is sorted within its room
    EXPECT_GOES_ON(sort_records(job, comparator, test_pool(), table, n, sort));
    SortOutput result;
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    comparator = Comparator(job.params), comparator.allow_images(true);
    // The order is read back through the table itself after the sort, so it also shows that the
    // entries are record addresses again and no keyed form is left in them.
    for (int32_t k = 1; k <= n; ++k) result.order.push_back(table.record(k));
    return result;
}

class KeyedSortTest : public ::testing::Test {
protected:
    void TearDown() override {
        comparator = Comparator(job.params), comparator.allow_images(true);
        record_store.release();
        reset_user_compares();
        job.params = SortParameters{};
    }
};

// Every key case through the sort of method, keyed and in full (one test a method, so
// that each stays short under the sanitizers).
void expect_keyed_sort_as_the_full_one(char method) {
    for (const KeyCase& c : key_cases()) {
        SCOPED_TRACE(std::string(c.what) + " method " + method);
        use_key_case(job, c);
        job.params.method = method;
        // Both chunks are built from one list of records and differ only in their addresses. 3,000
        // records give the QuickSort parts large enough for progress lines, so that the comparison
        // of output below has something to compare.
        std::vector<std::string> records = make_records(c, 3000, 11);
        AnyChunk keyed(records), full(records);
        SortOutput with = sort_and_capture(keyed.table.data(), (int32_t)records.size(), true);
        SortOutput without = sort_and_capture(full.table.data(), (int32_t)records.size(), false);
        ASSERT_EQ(keyed.positions(), full.positions());
        EXPECT_EQ(with.out, without.out) << "the same progress lines and warnings";
        EXPECT_EQ(with.err, "   ");
        if (method == 'q') {
            EXPECT_NE(with.out.find('%'), std::string::npos);
        }
    }
}

TEST_F(KeyedSortTest, TheQuickSortPutsEveryRecordWhereTheFullComparisonPutsIt) { expect_keyed_sort_as_the_full_one('q'); }

TEST_F(KeyedSortTest, TheHeapSortPutsEveryRecordWhereTheFullComparisonPutsIt) { expect_keyed_sort_as_the_full_one('h'); }

TEST_F(KeyedSortTest, AChunkWithARecordLackingTheFieldSortsAsBeforeWithoutAWarning) {
    for (const KeyCase& c : key_cases()) {
        // Only delimited records, with length -1, can lack a field; the other forms are passed
        // over.
        if (c.record_length != -1) continue;
        SCOPED_TRACE(c.what);
        use_key_case(job, c);
        std::vector<std::string> records = make_records(c, 400, 3);
        AnyChunk keyed(records), full(records);
        SortOutput with = sort_and_capture(keyed.table.data(), (int32_t)records.size(), true);
        SortOutput without = sort_and_capture(full.table.data(), (int32_t)records.size(), false);
        // The warning belongs to the loading, once per record; the sort prints none.
        EXPECT_EQ(with.out.find("not present"), std::string::npos);
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(keyed.positions(), full.positions());
    }
}

// The store's own table: the chunk is keyed over its slots and given back in order.
struct StoreChunk {
    std::vector<RecordPointer> records;  // as loaded
    // Lays the records end to end without adding a NUL, so they have to bring their own
    // terminators. The table gets two entries more than there are records, plus the spare ones.
    // The addresses are also kept in records, because sorting the store's table loses the order of
    // loading.
    StoreChunk(const std::vector<std::string>& given, int32_t spare_slots) {
        int32_t bytes = 0;
        for (const std::string& r : given) bytes += (int32_t)r.size();
        EXPECT_GOES_ON(record_store.obtain(bytes + 1, 1, (int32_t)given.size() + 2 + spare_slots));
        unsigned char* at = record_store.buffer(0);
        for (size_t k = 0; k < given.size(); ++k) {
            std::memcpy(at, given[k].data(), given[k].size());
            record_store.set_record((int32_t)k + 1, at);
            records.push_back(at);
            at += given[k].size();
        }
    }
};

TEST_F(KeyedSortTest, TheStoresTableIsKeyedInPlaceAndGivenBackWhole) {
    // These have to equal the names in key_cases letter for letter: a case whose name is not in
    // the list is skipped, and a misspelt entry fails nothing.
    const char* chosen[] = {"C lines from the first byte", "9 fixed, numerals of every spelling",
                            "9 delimited, quoted fields and missing ones", "C then L: ties of the first key go to the second"};
    for (const KeyCase& c : key_cases()) {
        if (std::find_if(std::begin(chosen), std::end(chosen), [&](const char* w) { return w == std::string(c.what); }) ==
            std::end(chosen))
            continue;
        for (int32_t spare : {0, 1000}) {
            for (char method : {'q', 'h'}) {
                SCOPED_TRACE(std::string(c.what) + " method " + method + " spare " + std::to_string(spare));
                use_key_case(job, c);
                job.params.method = method;
                std::vector<std::string> records = make_records(c, 2500, 5);
                StoreChunk store(records, spare);
                std::vector<RecordPointer> reference(store.records);
                // A null entry goes in front so that the records start at entry 1, as the sort
                // expects.
                reference.insert(reference.begin(), nullptr);
                const int32_t n = (int32_t)records.size();
                // The full comparison sorts a separate table of the same addresses and leaves the
                // store's own table as loaded for the keyed sort. Since both tables address the
                // same records, the two orders can be compared address by address.
                SortOutput without = sort_and_capture(reference.data(), n, false);
                SortOutput with = sort_and_capture(record_store.table(), n, true);
                EXPECT_EQ(with.order, without.order);
                EXPECT_EQ(with.out, without.out);
                record_store.release();
            }
        }
    }
}

TEST_F(KeyedSortTest, AFillThatMeetsANumeralOrAMissingFieldLateStartsOverOrGivesUp) {
    // The chunk is imaged from its last record down: the odd record at the front is met last.
    struct Case {
        const char* what;
        int record_length;
        KeyField key;
        std::string odd;
    } cases[] = {
        {"a numeral the digits form cannot hold", 0, key_field('9', 0, 8), std::string("+5\0\0", 4)},
        {"a record without the field", -1, key_field('9', 1, 255), std::string("x\0\0", 3)},
        {"a field that aligns to another value", -1, key_field('9', 1, 255), std::string("x,E5\0\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_key_case(job, KeyCase{"", c.record_length, {c.key}, nullptr});
        std::vector<std::string> records;
        for (int k = 0; k < 1500; ++k) {
            // The values lie between -500 and 499: k = 0 gives -500 and k = 1 gives 919 - 500 =
            // 419. For delimited records "r," is put in front, so the number becomes the second
            // field.
            std::string value = std::to_string((k * 7919) % 1000 - 500);
            records.push_back((c.record_length == -1 ? "r," + value : value) + std::string(2, '\0'));
        }
        // The second of 1,500 records: when filling from the end, 1,498 ordinary ones have been
        // imaged before this one is met.
        records[1] = c.odd;
        StoreChunk store(records, 0);
        std::vector<RecordPointer> reference(store.records);
        reference.insert(reference.begin(), nullptr);
        const int32_t n = (int32_t)records.size();
        SortOutput without = sort_and_capture(reference.data(), n, false);
        SortOutput with = sort_and_capture(record_store.table(), n, true);
        EXPECT_EQ(with.order, without.order);
        EXPECT_EQ(with.out, without.out);
        record_store.release();
    }
}

TEST_F(KeyedSortTest, AGrownLoadersShortenedTableIsStillKeyedInPlace) {
    KeyCase lines{"", 0, {key_field('C', 0, 10)},
                  [](std::mt19937& r) { return std::to_string(r() % 5000) + std::string(2, '\0'); }};
    use_key_case(job, lines);
    std::vector<std::string> records = make_records(lines, 2000, 9);
    StoreChunk store(records, 5000);
    // The table is made for 7,002 entries and cut to 2,002 once the records are in. The addresses
    // noted while loading are used for the reference afterwards, so the shrinking must leave the
    // records where they are.
    ASSERT_TRUE(record_store.shrink((int32_t)records.size() + 2));
    std::vector<RecordPointer> reference(store.records);
    reference.insert(reference.begin(), nullptr);
    SortOutput without = sort_and_capture(reference.data(), (int32_t)records.size(), false);
    SortOutput with = sort_and_capture(record_store.table(), (int32_t)records.size(), true);
    EXPECT_EQ(with.order, without.order);
}

}  // namespace

namespace {

// A chunk whose keyed entries pass the store's room (only the few MiB beyond a share the
// buffers and slots already take): the QuickSort partitions the codes and keys each part
// that fits, here on several threads; the HeapSort sorts the codes. Every form gives
// the order of the full comparisons.
TEST_F(KeyedSortTest, AChunkLargerThanTheSortRoomIsKeyedPartByPartInTheSameOrder) {
    // Six digits from 100000 to 149999 for 600,000 records: about twelve share each key, so the
    // order of ties is tested too.
    KeyCase lines{"", 0, {key_field('C', 0, 6)},
                  [](std::mt19937& r) { return std::to_string(100000 + r() % 50000) + std::string(2, '\0'); }};
    use_key_case(job, lines);
    std::vector<std::string> records = make_records(lines, 600000, 17);
    const int32_t n = (int32_t)records.size();
    const struct {
        const char* threads;
        char method;
    } runs[] = {{"4", 'q'}, {"1", 'h'}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string("MORVA_THREADS=") + run.threads + " method " + run.method);
        setenv("MORVA_THREADS", run.threads, 1);
        read_worker_threads();
        job.params.method = run.method;
        StoreChunk store(records, 0);
        record_store.set_share(0);
        // Makes sure the case is the intended one. At 16 bytes each the keyed entries would need
        // 9,600,000 bytes; with more room than that the chunk would be keyed whole, and the test
        // would pass without ever working part by part.
        ASSERT_LT(record_store.sort_room(), (int64_t)n * 16) << "the chunk's keyed entries would fit";
        std::vector<RecordPointer> reference(store.records);
        reference.insert(reference.begin(), nullptr);
        SortOutput without = sort_and_capture(reference.data(), n, false);
        SortOutput with = sort_and_capture(record_store.table(), n, true);
        // Compared as a plain truth value, so a mismatch does not print from two lists of 600,000
        // addresses.
        EXPECT_TRUE(with.order == without.order);
        EXPECT_EQ(with.out, without.out);
        // The sort has reordered the store's table, so each run releases it and loads the records
        // afresh.
        record_store.release();
    }
    unsetenv("MORVA_THREADS");
    read_worker_threads();
}

}  // namespace
