// Obtaining the record buffers and the pointer table, their zeroed guards, and the
// first buffer's start moved past a dBase III header.
#include "sort/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "status_checks.h"

using namespace morva;

namespace {

// The record store the tests of this file load and sort in.
RecordStore record_store;

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_store.release();
    }
    void TearDown() override {
        record_store.release();
    }
};

bool guard_is_zero(const unsigned char* buffer, int32_t capacity) {
    return std::all_of(buffer + capacity, buffer + capacity + record_guard_bytes, [](unsigned char b) { return b == 0; });
}

TEST_F(RecordStoreTest, ThePlanIsObtainedWithAZeroedGuardBehindEveryBuffer) {
    EXPECT_GOES_ON(record_store.obtain(1000, 3, 100));
    EXPECT_EQ(record_store.buffer_size(), 1000);
    EXPECT_EQ(record_store.buffer_count(), 3);
    EXPECT_EQ(record_store.total_buffer_bytes(), 3000);
    EXPECT_EQ(record_store.slots(), 100);
    ASSERT_NE(record_store.table().slots(), nullptr);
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
    EXPECT_GOES_ON(record_store.obtain(2000, 1, 50));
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
    EXPECT_GOES_ON(record_store.obtain(100, 1, 1000));
    for (int k = 1; k <= 10; ++k) record_store.set_record(k, record_store.buffer(0) + k);
    EXPECT_TRUE(record_store.shrink(500));
    EXPECT_EQ(record_store.slots(), 500);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(record_store.record(k), record_store.buffer(0) + k);
    EXPECT_FALSE(record_store.shrink(600));
    EXPECT_EQ(record_store.slots(), 500);
}

// A slot is 4 bytes while a code (buffer slot and offset) reaches every byte of every
// buffer the plan may come to hold; records anywhere in the buffers come back as entered.
TEST_F(RecordStoreTest, SlotsAreFourByteCodesWhileTheBuffersAllowThem) {
    struct Case {
        const char* what;
        int32_t capacity, buffers;
        int slot_bytes;
    } cases[] = {
        {"sixteen buffers of lines", 160000, 16, 4},
        {"one buffer of almost 4 GB could be coded too; a small one surely", 1 << 20, 1, 4},
        {"buffers of 128 MiB: 24 of them pass 4-byte codes", 1 << 27, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GOES_ON(record_store.obtain(c.capacity, c.buffers, 100));
        EXPECT_EQ(record_store.slot_bytes(), c.slot_bytes);
        int k = 1;
        for (int slot = 0; slot < c.buffers; ++slot) {
            for (int64_t offset : {(int64_t)0, (int64_t)1, (int64_t)c.capacity - 1, (int64_t)c.capacity}) {
                record_store.enter(k, slot, offset);
                EXPECT_EQ(record_store.record(k), record_store.buffer(slot) + offset) << slot << " " << offset;
                ++k;
            }
        }
        record_store.release();
    }
}

// The room beside a chunk is the store's to give, and only for its own table.
TEST_F(RecordStoreTest, StagingRoomOnlyForItsOwnTable) {
    EXPECT_GOES_ON(record_store.obtain(100, 1, 1000));
    RecordTable table = record_store.table();
    EXPECT_EQ(record_store.record_limit(), 998);
    RecordPointer foreign[1000];

    StagingRoom room = record_store.staging_room(table, 100, 64, 1 << 20);
    EXPECT_EQ(room.start, table.slots() + 100 * 4 + 64);
    EXPECT_EQ(room.bytes, 900 * 4 - 64 - 64);
    EXPECT_EQ(record_store.staging_room(table, 100, 0, 2048).bytes, 2048) << "at most the limit";
    EXPECT_EQ(record_store.staging_room(table, 984, 0, 1 << 20).start, nullptr) << "too few free slots";
    EXPECT_EQ(record_store.staging_room(RecordTable(foreign), 10, 0, 1 << 20).start, nullptr);
}

// The sorts' room: what the share leaves beside the buffers and 4-byte slots, and 8 MiB.
TEST_F(RecordStoreTest, TheSortRoomIsWhatTheShareLeavesAndAFewMiB) {
    record_store.set_share(10000000);
    EXPECT_GOES_ON(record_store.obtain(1000000, 4, 500000));
    EXPECT_EQ(record_store.sort_room(), 10000000 - 4000000 - 2000000 + (8 << 20));
    record_store.set_share(1000);
    EXPECT_EQ(record_store.sort_room(), 8 << 20);
    record_store.set_share(0);
}

}  // namespace
