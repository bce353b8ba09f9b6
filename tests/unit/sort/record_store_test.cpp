// Obtaining the record buffers and the pointer table, their zeroed guards, and the
// first buffer's start moved past a dBase III header.
#include "sort/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "job/sort_figures.h"

namespace {

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_sort_figures();
        record_store.release();
    }
    void TearDown() override {
        record_store.release();
        reset_sort_figures();
    }
};

bool guard_is_zero(const unsigned char* buffer, int32_t capacity) {
    return std::all_of(buffer + capacity, buffer + capacity + record_guard_bytes, [](unsigned char b) { return b == 0; });
}

TEST_F(RecordStoreTest, ThePlanIsObtainedWithAZeroedGuardBehindEveryBuffer) {
    record_store.obtain(1000, 3, 100);
    EXPECT_EQ(buffer_size, 1000);
    EXPECT_EQ(buffer_count, 3);
    EXPECT_EQ(total_buffer_bytes, 3000);
    EXPECT_EQ(record_store.slots(), 100);
    ASSERT_NE(record_store.table(), nullptr);
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_NE(record_store.buffer(slot), nullptr) << slot;
        EXPECT_TRUE(guard_is_zero(record_store.buffer(slot), 1000)) << slot;
    }
    for (int slot = 3; slot < record_buffer_slots; ++slot) EXPECT_EQ(record_store.buffer(slot), nullptr) << slot;
    EXPECT_GE(record_guard_bytes, 4096 + 256);
}

TEST_F(RecordStoreTest, AGrownBufferHasItsGuardToo) {
    unsigned char* buffer = allocate_record_buffer(17);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(guard_is_zero(buffer, 17));
    std::free(buffer);
}

TEST_F(RecordStoreTest, AHeaderKeptInFrontOfTheFirstBufferIsReleasedWithIt) {
    record_store.obtain(2000, 1, 50);
    unsigned char* base = record_store.buffer(0);
    record_store.keep_header_in_front(161);
    EXPECT_EQ(record_store.buffer(0), base + 161);
    EXPECT_EQ(record_store.first_buffer_base(), base);
    EXPECT_EQ(record_store.header_offset(), 161);
    record_store.release();  // frees the allocation, not the moved start
    EXPECT_EQ(record_store.buffer(0), nullptr);
    EXPECT_EQ(record_store.header_offset(), 0);
}

TEST_F(RecordStoreTest, ShrinkingTheTableKeepsItsEntries) {
    record_store.obtain(100, 1, 1000);
    for (int k = 1; k <= 10; ++k) record_store.table()[k] = record_store.buffer(0) + k;
    EXPECT_TRUE(record_store.shrink(500));
    EXPECT_EQ(record_store.slots(), 500);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(record_store.table()[k], record_store.buffer(0) + k);
    EXPECT_FALSE(record_store.shrink(600));
    EXPECT_EQ(record_store.slots(), 500);
}

TEST_F(RecordStoreTest, TheTableHasRoomForAKeyedRecordInEverySlotAfterShrinkingToo) {
    record_store.obtain(100, 1, 1000);
    ASSERT_TRUE(record_store.keyed_room());
    ASSERT_TRUE(record_store.shrink(400));
    // Every slot's keyed record is writable (an overrun here shows under the sanitizers).
    auto* entries = reinterpret_cast<unsigned char*>(record_store.table());
    std::memset(entries, 0x5A, (size_t)record_store.slots() * sizeof(KeyedRecord));
    EXPECT_EQ(entries[(size_t)record_store.slots() * sizeof(KeyedRecord) - 1], 0x5A);
    record_store.release();
    EXPECT_FALSE(record_store.keyed_room());
}

// The room beside a chunk is the store's to give, and only for its own table.
TEST_F(RecordStoreTest, KeyedEntriesAndStagingRoomOnlyForItsOwnTable) {
    record_store.obtain(100, 1, 1000);
    RecordPointer* table = record_store.table();
    EXPECT_EQ(record_store.record_limit(), 998);
    EXPECT_EQ(record_store.keyed_entries(table, 998), reinterpret_cast<KeyedRecord*>(table));
    EXPECT_EQ(record_store.keyed_entries(table, 999), nullptr) << "past the record limit";
    RecordPointer foreign[1000];
    EXPECT_EQ(record_store.keyed_entries(foreign, 10), nullptr);

    StagingRoom room = record_store.staging_room(table, 100, 64, 1 << 20);
    EXPECT_EQ(room.start, reinterpret_cast<unsigned char*>(table + 100) + 64);
    EXPECT_EQ(room.bytes, 900 * (int64_t)sizeof(RecordPointer) - 64 - 64);
    EXPECT_EQ(record_store.staging_room(table, 100, 0, 4096).bytes, 4096) << "at most the limit";
    EXPECT_EQ(record_store.staging_room(table, 984, 0, 1 << 20).start, nullptr) << "too few free slots";
    EXPECT_EQ(record_store.staging_room(foreign, 10, 0, 1 << 20).start, nullptr);
}

}  // namespace
