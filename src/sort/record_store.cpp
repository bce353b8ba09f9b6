/*
 * Owns the memory a chunk of records is sorted in: buffers for the record bytes and one table
 * whose entries name a buffer and an offset in it. obtain() comes first, since it settles the
 * buffer size, the entry form and the table size that the rest relies on. Loading may then trade
 * unused table for another buffer, and staged bytes may use the table's free end. InputOrder
 * copies the buffers' addresses when built, so it holds only while they stay put.
 */
#include "sort/record_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morva {

// Zeroed guard bytes follow the capacity, so a read just past a full buffer meets NULs; the rest
// is uninitialized. A negative capacity gives null, as a failed malloc does.
unsigned char* allocate_record_buffer(int32_t capacity) {
    if (capacity < 0) return nullptr;
    auto* buffer = static_cast<unsigned char*>(std::malloc((size_t)capacity + record_guard_bytes));
    if (buffer != nullptr) std::memset(buffer + capacity, 0, record_guard_bytes);
    return buffer;
}

namespace {

// What the sorts may take beyond the share: a few MiB, so that a small plan still sorts
// most of a chunk by its prefix images.
constexpr int64_t sort_room_beyond_share = int64_t(8) << 20;

}  // namespace

// 4-byte codes (slot << shift | offset) when every slot that may hold a buffer of this
// capacity is reached so; plans of one buffer never add any.
void RecordStore::choose_slot_form(int64_t capacity, int32_t planned_buffer_count) {
    // 2^shift_ must exceed the capacity, because an offset equal to it occurs: a line end on a
    // full buffer's last byte enters the next start there. A capacity of 47104 gives shift 16.
    shift_ = 1;
    while (((int64_t)1 << shift_) <= capacity) ++shift_;
    const int64_t slots_used = planned_buffer_count > 1 ? record_buffer_slots : 1;
    narrow_ = (slots_used << shift_) <= ((int64_t)1 << 32);
}

unsigned char* RecordStore::allocate_table(int32_t slots) {
    return static_cast<unsigned char*>(std::malloc((size_t)slots * (size_t)slot_bytes()));
}

Status RecordStore::obtain(int32_t planned_buffer_size, int32_t planned_buffer_count, int32_t planned_pointers) {
    release();
    buffer_size_ = planned_buffer_size;
    buffer_count_ = planned_buffer_count;
    int32_t pointers = planned_pointers;
    const int32_t first_plan = buffer_size_;

    unsigned char* first = allocate_record_buffer(buffer_size_);
    // Buffer and table are halved together, which keeps their proportion. From 100000 bytes the
    // next tries are 50000 and 25000, and there the loop ends even if malloc fails.
    while (first == nullptr && buffer_size_ > 47104) {
        buffer_size_ >>= 1;
        pointers >>= 1;
        first = allocate_record_buffer(buffer_size_);
    }
    if (first != nullptr) choose_slot_form(buffer_size_, buffer_count_);
    unsigned char* table = first ? allocate_table(pointers) : nullptr;
    slots_ = pointers;
    if (first != nullptr && table == nullptr && pointers > minimum_pointer_slots) {
        slots_ = minimum_pointer_slots;
        std::fputs("Using minimum pointer table\n", stderr);
        table = allocate_table(minimum_pointer_slots);
    }
    // Tried only while the buffer has its planned size. The entry form is not chosen again, since
    // a shift that covers the larger buffer covers its half.
    if (first != nullptr && table == nullptr && buffer_size_ == first_plan) {
        std::free(first);
        buffer_size_ >>= 1;
        buffer_count_ = 1;
        first = allocate_record_buffer(buffer_size_);
        slots_ = minimum_pointer_slots;
        table = allocate_table(minimum_pointer_slots);
        std::fprintf(stderr, "Using %d %ld byte buffers,%ld record pointers.\n", (int)buffer_count_,
                     (long)buffer_size_, (long)slots_);
    }
    // Stored before the check, so that release() can free whichever of the two was obtained.
    buffers_[0] = first;
    table_ = table;
    if (first == nullptr || table == nullptr) return Status::stop(4, "Insufficient Memory!\n");
    int64_t total = buffer_size_;
    // Further buffers are optional. Stopping at the first failure leaves no gap, which loops that
    // end at the first null buffer depend on.
    for (int slot = 1; slot < buffer_count_ && slot < record_buffer_slots; ++slot) {
        buffers_[slot] = allocate_record_buffer(buffer_size_);
        if (buffers_[slot] == nullptr) break;
        total += buffer_size_;
    }
    total_buffer_bytes_ = total;
    return Status::ok();
}

void RecordStore::release() {
    // free() needs the address malloc returned, so the header offset is taken back first.
    if (buffers_[0] != nullptr) buffers_[0] -= header_offset_;
    header_offset_ = 0;
    for (unsigned char*& buffer : buffers_) {
        std::free(buffer);
        buffer = nullptr;
    }
    std::free(table_);
    table_ = nullptr;
    slots_ = 0;
    narrow_ = true;
    shift_ = 0;
}

void RecordStore::set_record(int32_t k, const unsigned char* record) {
    for (int slot = 0; slot < record_buffer_slots && buffers_[slot] != nullptr; ++slot) {
        if (record >= buffers_[slot] && record <= buffers_[slot] + buffer_size_) {
            enter(k, slot, record - buffers_[slot]);
            return;
        }
    }
}

bool RecordStore::shrink(int32_t slots) {
    if (slots <= 0 || slots >= slots_) return false;
    void* moved = std::realloc(table_, (size_t)slots * (size_t)slot_bytes());
    // A table that cannot be made smaller in place still serves at the lower capacity.
    if (moved != nullptr) table_ = static_cast<unsigned char*>(moved);
    slots_ = slots;
    return true;
}

// Slot 0 is turned away, which also keeps count / slot from dividing by zero; that quotient
// reserves entries for the next buffer's records. With 20000 slots of 4 bytes, slot 1, count 1000
// and capacity 47104, 71932 bytes are free and 47168 are given up, leaving 8208 slots.
void RecordStore::grow_for_lines(int slot, int32_t count, int32_t capacity) {
    if (slot < 1 || slot + 1 >= record_buffer_slots || buffers_[slot + 1] != nullptr) return;
    const int64_t slot_bytes = this->slot_bytes();
    int64_t free_room = slot_bytes * ((int64_t)slots_ - count - count / slot - 17);
    int64_t given_up = capacity / slot_bytes * slot_bytes + 64;
    if (free_room <= given_up) return;
    // Allocated before the table shrinks, so a failure leaves the table as it was.
    unsigned char* buffer = allocate_record_buffer(capacity);
    if (buffer == nullptr) return;
    shrink(slots_ - (int32_t)(given_up / slot_bytes));
    buffers_[slot + 1] = buffer;
}

int64_t RecordStore::sort_room() const {
    int64_t held = (int64_t)slots_ * slot_bytes();
    for (unsigned char* buffer : buffers_)
        if (buffer != nullptr) held += buffer_size_;
    return (share_ > held ? share_ - held : 0) + sort_room_beyond_share;
}

StagingRoom RecordStore::staging_room(const RecordTable& table, int32_t n, int64_t reserve, int64_t limit) const {
    // 64 bytes past the last entry keep the staged bytes off its cache line.
    if (table.slots() != table_ || table_ == nullptr || (int64_t)n + 16 >= slots_) return {nullptr, 0};
    // With 10000 slots of 4 bytes, n 2000 and no reserve, this is 32000 - 64 = 31936 bytes.
    int64_t room = ((int64_t)slots_ - n) * slot_bytes() - 64 - reserve;
    if (room <= 0) return {nullptr, 0};
    return {table_ + (int64_t)n * slot_bytes() + 64, room < limit ? room : limit};
}

void RecordStore::keep_header_in_front(int32_t length) {
    buffers_[0] = first_buffer_base() + length;
    header_offset_ += length;
}

InputOrder::InputOrder(const RecordStore& store) {
    for (int slot = 0; slot < record_buffer_slots && store.buffer(slot) != nullptr; ++slot) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(store.buffer(slot));
        int at = buffers_++;
        for (; at > 0 && starts_[at - 1] > start; --at) {
            starts_[at] = starts_[at - 1];
            slot_of_[at] = slot_of_[at - 1];
        }
        starts_[at] = start;
        slot_of_[at] = slot;
    }
}

// Finds the last buffer starting at or below the address, or -1. Ends are not checked, so an
// address past a buffer still counts as its own.
int InputOrder::lying_in(uintptr_t address) const {
    int low = 0, high = buffers_;
    while (low < high) {
        int middle = (low + high) / 2;
        if (starts_[middle] <= address) low = middle + 1;
        else high = middle;
    }
    return low - 1;
}

int InputOrder::slot_of(RecordPointer record) const {
    const int at = lying_in(reinterpret_cast<uintptr_t>(record));
    return at < 0 ? -1 : slot_of_[at];
}

uint64_t InputOrder::rank(RecordPointer record) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(record);
    const int at = lying_in(address);
    // User addresses stay below 2^48, so a buffer's records rank above all of them.
    if (at < 0) return (uint64_t)address;
    // Buffers are filled in slot order but may lie anywhere in memory, so the slot outweighs the
    // address. Offset 100 in slot 2 ranks 3 * 2^48 + 100.
    return ((uint64_t)(slot_of_[at] + 1) << 48) + (uint64_t)(address - starts_[at]);
}

}  // namespace morva
