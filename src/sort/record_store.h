// The record store: the one owner of a chunk's memory. It holds the record buffers and the
// record pointer table and answers every question about their room; the loader, the sorts
// and the writers work through it. Its invariants, all stated here:
//
//  1. Buffers. Slots 0 .. of buffer() that hold a buffer come first, the rest are null.
//     Every buffer has its usable bytes followed by record_guard_bytes zeroed bytes, so a
//     key or a framing step reading past the last record stays inside it. Buffer 0 starts
//     header_offset() bytes into its allocation when a dBase III header lies in front.
//  2. Table. table() has slots() entries. A chunk is entries 1..n; entry 0 is never used;
//     n <= record_limit() (slots() - 2). An entry is a record's code: 4 bytes (the buffer's
//     slot and the offset in it) when every buffer the store may hold can be addressed so,
//     else 8 bytes (the record's address). Only this module encodes and decodes them.
//  3. Room. The plan's share of memory (set_share) counts the buffers and 4 bytes a slot;
//     what the sorts take beside the table (prefix images of a chunk or of its parts)
//     stays within what the share leaves, and a few MiB more (sort_room).
//  4. Staging. While a chunk of n entries of its table is written, the slots past entry n
//     are free: the writers may stage output there (staging_room).
//  5. Trading slots for buffers. A buffer added while lines load is paid for with slots
//     the longer-than-planned records leave unused (grow_for_lines).
//  6. Input order. The loaders place a chunk's records in input order: buffer by buffer in
//     slot order, at rising addresses within a buffer. So a record's address still tells
//     its place in the input after a sort has moved the entries (InputOrder).
//
// Everything that counts, sizes or addresses slots is in this module, so that another slot
// form, or several workers on one chunk, changes it alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "job/parameters.h"
#include "platform/status.h"

namespace morva {

using RecordPointer = unsigned char*;

constexpr int record_buffer_slots = 24;
constexpr int32_t minimum_pointer_slots = 5120;

// A buffer of capacity bytes followed by the zeroed guard; nullptr when memory is short.
unsigned char* allocate_record_buffer(int32_t capacity);

// Free bytes beside a chunk's entries for staging output; start nullptr when there are none.
struct StagingRoom {
    unsigned char* start;
    int64_t bytes;
};

// A view of a record pointer table: the store's own (codes of 4 or 8 bytes) or a plain
// table of record addresses. The sorts move codes; record() turns one into its record.
class RecordTable {
public:
    // A table of addresses, entries 1..n.
    RecordTable(RecordPointer* addresses) : slots_(reinterpret_cast<unsigned char*>(addresses)) {}
    RecordTable(unsigned char* slots, const unsigned char* const* buffers, int shift)
        : slots_(slots), buffers_(buffers), shift_(shift), mask_(((uint64_t)1 << shift) - 1) {}

    bool narrow() const { return buffers_ != nullptr; }
    unsigned char* slots() const { return slots_; }
    uint32_t* narrow_codes() const { return reinterpret_cast<uint32_t*>(slots_); }
    RecordPointer* addresses() const { return reinterpret_cast<RecordPointer*>(slots_); }

    RecordPointer decode(uint32_t code) const {
        return const_cast<RecordPointer>(buffers_[code >> shift_]) + (code & mask_);
    }
    RecordPointer record(int64_t k) const { return narrow() ? decode(narrow_codes()[k]) : addresses()[k]; }

private:
    unsigned char* slots_;
    const unsigned char* const* buffers_ = nullptr;
    int shift_ = 0;
    uint64_t mask_ = 0;
};

class RecordStore {
public:
    // The memory lives until release(): the run may end at any point (exit, a signal)
    // without the store freeing anything behind it.
    RecordStore() = default;
    ~RecordStore() { release(); }
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Obtains the first buffer, the pointer table and the further buffers for a plan,
    // halving as memory allows; keeps the buffer size and count it settled on and, when
    // obtained, the bytes of its buffers. Stops the run (exit 4) when the first buffer or
    // the table cannot be had.
    Status obtain(int32_t planned_buffer_size, int32_t planned_buffer_count, int32_t planned_pointers);
    int32_t buffer_size() const { return buffer_size_; }    // bytes per record buffer
    int32_t buffer_count() const { return buffer_count_; }  // buffers planned
    int64_t total_buffer_bytes() const { return total_buffer_bytes_; }  // -1 until obtained

    // Releases the pointer table and every buffer (the state at program start).
    void release();

    unsigned char* buffer(int slot) const { return buffers_[slot]; }
    RecordTable table() const {
        return narrow_ ? RecordTable(table_, buffers_, shift_) : RecordTable(reinterpret_cast<RecordPointer*>(table_));
    }
    int32_t slots() const { return slots_; }
    // Bytes of one slot: 4, or 8 when a chunk's buffers span more than 4-byte codes reach.
    int slot_bytes() const { return narrow_ ? 4 : 8; }
    // The most entries a chunk may have.
    int32_t record_limit() const { return slots_ - 2; }

    // Entry k addresses the record at offset of buffer slot.
    void enter(int32_t k, int slot, int64_t offset) {
        if (narrow_) reinterpret_cast<uint32_t*>(table_)[k] = (uint32_t)(((uint64_t)slot << shift_) | (uint64_t)offset);
        else reinterpret_cast<RecordPointer*>(table_)[k] = buffers_[slot] + offset;
    }
    // Entry k addresses record, which lies in one of the buffers.
    void set_record(int32_t k, const unsigned char* record);
    RecordPointer record(int32_t k) const { return table().record(k); }

    // Gives up the table's slots from slots onward. The table may move.
    bool shrink(int32_t slots);

    // Loading lines of a chunk that has count records in buffers 0..slot: adds buffer
    // slot + 1 of capacity bytes when the table can pay for it with unused slots.
    void grow_for_lines(int slot, int32_t count, int32_t capacity);

    // The sort memory the plan announced; the sorts keep within it (sort_room).
    void set_share(int64_t bytes) { share_ = bytes; }
    // Bytes the sorts may take beside the buffers and the table.
    int64_t sort_room() const;

    // The free slots past entry n of table for staging, less reserve bytes kept free at the
    // table's end and at most limit bytes; none when table is not this store's.
    StagingRoom staging_room(const RecordTable& table, int32_t n, int64_t reserve, int64_t limit) const;

    // Moves buffer 0's start past a header of length bytes read in front of it.
    void keep_header_in_front(int32_t length);
    // Start of buffer 0 as allocated (where a dBase III header lies).
    unsigned char* first_buffer_base() const { return buffers_[0] ? buffers_[0] - header_offset_ : nullptr; }
    // Bytes of a dBase III header kept in front of buffer 0.
    int32_t header_offset() const { return header_offset_; }

private:
    void choose_slot_form(int64_t capacity, int32_t planned_buffer_count);
    unsigned char* allocate_table(int32_t slots);

    unsigned char* buffers_[record_buffer_slots] = {};
    unsigned char* table_ = nullptr;
    int32_t slots_ = 0;
    bool narrow_ = true;
    int shift_ = 0;
    int64_t share_ = 0;
    int32_t header_offset_ = 0;
    int32_t buffer_size_ = standard_buffer_size;
    int32_t buffer_count_ = 16;
    int64_t total_buffer_bytes_ = -1;
};

// The sort engine's store.

// The order in which the loaders put records into the store's buffers (invariant 6), from
// the records' addresses alone; when the store holds no buffers (a table of the caller's
// own), by address. Taken after a chunk is loaded: the buffers must not change.
class InputOrder {
public:
    explicit InputOrder(const RecordStore& store);
    // Whether record a was loaded before record b.
    bool operator()(RecordPointer a, RecordPointer b) const { return rank(a) < rank(b); }
    uint64_t rank(RecordPointer record) const;
    // The slot of the buffer record lies in: the buffer that starts last at or below it;
    // -1 below every buffer. Records ordered by address come slot by slot.
    int slot_of(RecordPointer record) const;

private:
    // Index into starts_ of the buffer that starts last at or below address; -1 when none.
    int lying_in(uintptr_t address) const;

    uintptr_t starts_[record_buffer_slots];  // the buffers' addresses, ascending
    int slot_of_[record_buffer_slots];
    int buffers_ = 0;
};

}  // namespace morva
