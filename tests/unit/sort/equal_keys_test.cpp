// Runs of equal keys in a sorted chunk put into input order, or cut to their first record:
// records laid out by the loaders' rule over several buffers (whose addresses need not
// rise with their slots), the table in a sorted order whose ties are shuffled.
#include "sort/equal_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "keys/compare.h"
#include "job/job.h"
#include "sort/record_store.h"
#include "status_checks.h"

using namespace morva;

namespace {

// The record store the tests of this file load and sort in.
RecordStore record_store;

constexpr int record_bytes = 8;
// Large buffers come from their own mappings, which the system tends to hand out downwards.
constexpr int32_t buffer_bytes = 1 << 18;

class EqualKeysTest : public ::testing::Test {
protected:
    Job job;
    Comparator comparator;
    void SetUp() override {
        reset_user_compares();
        // Fixed records of 8 bytes; the key is the first two.
        job.params.record_length = record_bytes;
        job.params.key_count = 2;
        job.params.key_table[0] = KeyField{0, 0, -1, 2, 'C', {0, 0}};
        comparator = Comparator(job.params);
        EXPECT_GOES_ON(record_store.obtain(buffer_bytes, 3, 1000));
    }
    void TearDown() override {
        record_store.release();
        reset_user_compares();
    }

    // Records "KKnnnnnn" (key, input number) in input order, `per_buffer` to each buffer
    // in slot order; the table holds them sorted by key, ties in a shuffled order.
    std::vector<RecordPointer> load(const std::vector<std::string>& keys, int per_buffer) {
        std::vector<RecordPointer> table(keys.size() + 1);
        for (size_t k = 0; k < keys.size(); ++k) {
            const size_t per = (size_t)per_buffer;
            unsigned char* at = record_store.buffer((int)(k / per)) + (k % per) * (size_t)record_bytes;
            char text[record_bytes + 1];
            std::snprintf(text, sizeof text, "%.2s%06d", keys[k].c_str(), (int)k);
            std::memcpy(at, text, record_bytes);
            table[k + 1] = at;
        }
        std::mt19937 random(7);
        std::shuffle(table.begin() + 1, table.end(), random);
        std::stable_sort(table.begin() + 1, table.end(),
                         [](RecordPointer a, RecordPointer b) { return std::memcmp(a, b, 2) < 0; });
        return table;
    }
};

std::vector<std::string> texts(const std::vector<RecordPointer>& table, int32_t n) {
    std::vector<std::string> out;
    for (int32_t k = 1; k <= n; ++k) out.emplace_back(reinterpret_cast<const char*>(table[(size_t)k]), record_bytes);
    return out;
}

// The reference: input order within each key, or the first record of each key.
std::vector<std::string> expected(const std::vector<std::string>& keys, bool unique) {
    std::vector<std::string> out;
    for (size_t k = 0; k < keys.size(); ++k) {
        char text[record_bytes + 1];
        std::snprintf(text, sizeof text, "%.2s%06d", keys[k].c_str(), (int)k);
        out.emplace_back(text, record_bytes);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return a.compare(0, 2, b, 0, 2) < 0; });
    if (unique)
        out.erase(std::unique(out.begin(), out.end(),
                              [](const std::string& a, const std::string& b) { return a.compare(0, 2, b, 0, 2) == 0; }),
                  out.end());
    return out;
}

std::vector<std::string> keys_of(const std::string& shape, int n) {
    std::vector<std::string> keys;
    std::mt19937 random(3);
    for (int k = 0; k < n; ++k) {
        int value = shape == "equal" ? 5 : shape == "distinct" ? k : (int)(random() % 7);
        char text[3];
        std::snprintf(text, sizeof text, "%02d", value % 100);
        keys.emplace_back(text);
    }
    return keys;
}

TEST_F(EqualKeysTest, TiesComeInInputOrderAcrossBuffersAndUniqueKeepsTheFirst) {
    const struct {
        const char* shape;
        int n;
        int per_buffer;
    } cases[] = {
        {"few", 300, 100}, {"few", 300, 300}, {"equal", 250, 90}, {"distinct", 90, 40},
        {"equal", 1, 10},  {"equal", 2, 1},   {"few", 0, 10},
    };
    for (const auto& c : cases) {
        for (bool unique : {false, true}) {
            std::string what = std::string(c.shape) + " " + std::to_string(c.n) + "/" + std::to_string(c.per_buffer) +
                               (unique ? " unique" : " stable");
            std::vector<std::string> keys = keys_of(c.shape, c.n);
            std::vector<RecordPointer> table = load(keys, c.per_buffer);
            int32_t kept = settle_equal_keys(comparator, record_store, table.data(), c.n, unique);
            EXPECT_EQ(texts(table, kept), expected(keys, unique)) << what;
        }
    }
}

TEST_F(EqualKeysTest, TheInputOrderFollowsTheSlotsNotTheAddresses) {
    InputOrder order(record_store);
    for (int slot = 0; slot < 2; ++slot) {
        unsigned char* end_of_this = record_store.buffer(slot) + buffer_bytes - 1;
        EXPECT_TRUE(order(record_store.buffer(slot), end_of_this)) << slot;
        EXPECT_TRUE(order(end_of_this, record_store.buffer(slot + 1))) << slot;
        EXPECT_FALSE(order(record_store.buffer(slot + 1), end_of_this)) << slot;
    }
    EXPECT_FALSE(order(record_store.buffer(1), record_store.buffer(1)));
}

}  // namespace
