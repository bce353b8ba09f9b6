// The partition shared out over threads leaves the part exactly as the one-thread loop of
// the QuickSort does, with the same i and j, on orders full of ties and on the orders
// that make the scans meet at the part's ends.
#include "sort/shared_partition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/worker_pool.h"
#include "test_support.h"

using namespace morva;

namespace {

// An entry: its key, and where it stood, so that the order of equal keys shows.
struct Entry {
    int key;
    int was;
};

struct ByKey {
    bool operator()(const Entry& a, const Entry& b) const { return a.key < b.key; }
};

// The QuickSort's own loop, as the reference.
void one_thread_partition(std::vector<Entry>& table, int32_t lo, int32_t hi, int32_t pivot_at, int32_t* i_out,
                          int32_t* j_out) {
    int32_t i = lo, j = hi;
    const Entry pivot = table[(size_t)pivot_at];
    ByKey before;
    do {
        while (i < hi && before(table[(size_t)i], pivot)) ++i;
        while (j > lo && before(pivot, table[(size_t)j])) --j;
        if (j < i) break;
        std::swap(table[(size_t)i], table[(size_t)j]);
        ++i;
        --j;
    } while (j >= i);
    *i_out = i;
    *j_out = j;
}

std::vector<Entry> keys_of(const std::string& shape, int n, unsigned seed) {
    Random random(seed);
    std::vector<Entry> table((size_t)n + 2);
    for (int k = 0; k < n + 2; ++k) {
        int key;
        if (shape == "random") key = (int)random.next(1000000);
        else if (shape == "few") key = (int)random.next(3);
        else if (shape == "equal") key = 7;
        else if (shape == "sorted") key = k;
        else if (shape == "reverse") key = n - k;
        else key = k < n / 2 ? k : n - k;  // organ pipe
        table[(size_t)k] = Entry{key, k};
    }
    return table;
}

TEST(SharedPartition, LeavesThePartAsTheOneThreadLoopDoes) {
    WorkerPool pool(3);
    const char* shapes[] = {"random", "few", "equal", "sorted", "reverse", "pipe"};
    for (const char* shape : shapes) {
        for (int n : {1, 2, 3, 63, 64, 65, 200, 4097, 50000}) {
            for (int pieces : {1, 3, 8, 40}) {
                // Entries 1..n of a table with one entry beyond each end, which must stay.
                std::vector<Entry> expected = keys_of(shape, n, (unsigned)(n * 31 + pieces));
                for (int32_t pivot_at : {1 + (n - 1) / 2, 1, n}) {
                    std::vector<Entry> table = expected;
                    std::vector<Entry> reference = expected;
                    int32_t i = -5, j = -5, ri, rj;
                    one_thread_partition(reference, 1, n, pivot_at, &ri, &rj);
                    SharedPartition<Entry, ByKey> shared(table.data(), 1, n, ByKey{}, pool, pieces);
                    const std::string what = std::string(shape) + " n=" + std::to_string(n) + " pieces=" +
                                             std::to_string(pieces) + " pivot at " + std::to_string(pivot_at);
                    ASSERT_TRUE(shared.run(pivot_at, &i, &j)) << what;
                    EXPECT_EQ(i, ri) << what;
                    EXPECT_EQ(j, rj) << what;
                    for (size_t k = 0; k < table.size(); ++k) {
                        ASSERT_EQ(table[k].was, reference[k].was) << what << " entry " << k;
                    }
                }
            }
        }
    }
}

}  // namespace
