// Obtaining the record buffers and the pointer table, their zeroed guards, and the
// first buffer's start moved past a dBase III header.
#include "sort/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "job/sort_figures.h"

namespace {

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_sort_figures();
        reset_record_store();
    }
    void TearDown() override {
        reset_record_store();
        reset_sort_figures();
    }
};

bool guard_is_zero(const unsigned char* buffer, int32_t capacity) {
    return std::all_of(buffer + capacity, buffer + capacity + record_guard_bytes, [](unsigned char b) { return b == 0; });
}

TEST_F(RecordStoreTest, ThePlanIsObtainedWithAZeroedGuardBehindEveryBuffer) {
    obtain_record_memory(1000, 3, 100);
    EXPECT_EQ(buffer_size, 1000);
    EXPECT_EQ(buffer_count, 3);
    EXPECT_EQ(total_buffer_bytes, 3000);
    EXPECT_EQ(pointer_capacity, 100);
    ASSERT_NE(record_pointers, nullptr);
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_NE(record_buffers[slot], nullptr) << slot;
        EXPECT_TRUE(guard_is_zero(record_buffers[slot], 1000)) << slot;
    }
    for (int slot = 3; slot < record_buffer_slots; ++slot) EXPECT_EQ(record_buffers[slot], nullptr) << slot;
    EXPECT_GE(record_guard_bytes, 4096 + 256);
}

TEST_F(RecordStoreTest, AGrownBufferHasItsGuardToo) {
    unsigned char* buffer = allocate_record_buffer(17);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(guard_is_zero(buffer, 17));
    record_buffers[0] = buffer;  // released with the store
}

TEST_F(RecordStoreTest, AHeaderKeptInFrontOfTheFirstBufferIsReleasedWithIt) {
    obtain_record_memory(2000, 1, 50);
    unsigned char* base = record_buffers[0];
    keep_header_in_front(161);
    EXPECT_EQ(record_buffers[0], base + 161);
    EXPECT_EQ(first_buffer_base(), base);
    EXPECT_EQ(first_buffer_offset, 161);
    release_record_memory();  // frees the allocation, not the moved start
    EXPECT_EQ(record_buffers[0], nullptr);
    EXPECT_EQ(first_buffer_offset, 0);
}

TEST_F(RecordStoreTest, ShrinkingTheTableKeepsItsEntries) {
    obtain_record_memory(100, 1, 1000);
    for (int k = 1; k <= 10; ++k) record_pointers[k] = record_buffers[0] + k;
    EXPECT_TRUE(shrink_pointer_table(500));
    EXPECT_EQ(pointer_capacity, 500);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(record_pointers[k], record_buffers[0] + k);
    EXPECT_FALSE(shrink_pointer_table(600));
    EXPECT_EQ(pointer_capacity, 500);
}

TEST_F(RecordStoreTest, TheTableHasRoomForAKeyedRecordInEverySlotAfterShrinkingToo) {
    obtain_record_memory(100, 1, 1000);
    ASSERT_TRUE(pointer_table_keyed);
    ASSERT_TRUE(shrink_pointer_table(400));
    // Every slot's keyed record is writable (an overrun here shows under the sanitizers).
    auto* entries = reinterpret_cast<unsigned char*>(record_pointers);
    std::memset(entries, 0x5A, (size_t)pointer_capacity * sizeof(KeyedRecord));
    EXPECT_EQ(entries[(size_t)pointer_capacity * sizeof(KeyedRecord) - 1], 0x5A);
    release_record_memory();
    EXPECT_FALSE(pointer_table_keyed);
}

}  // namespace
