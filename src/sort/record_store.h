// The sort engine's memory for one chunk: the record buffers and the record pointer table.
// Entries 1..n of the table address a chunk's records; entry 0 is never used.
#pragma once
#include <cstdint>

using RecordPointer = unsigned char*;

constexpr int record_buffer_slots = 24;
// Every record buffer ends in this many zeroed bytes, so that a key or a framing step
// reading past the last record (a 4,096-byte record and a 255-byte key) stays inside it.
constexpr int32_t record_guard_bytes = 4352;
constexpr int32_t minimum_pointer_slots = 5120;

// Slot 0 is the first buffer; the slots past the last buffer obtained are empty.
extern unsigned char* record_buffers[record_buffer_slots];
extern RecordPointer* record_pointers;
extern int32_t pointer_capacity;     // slots in record_pointers; the loader may lower it
extern int32_t first_buffer_offset;  // bytes of a dBase III header kept in front of slot 0

// A buffer of capacity bytes followed by the zeroed guard; nullptr when memory is short.
unsigned char* allocate_record_buffer(int32_t capacity);

// Obtains the first buffer, the pointer table and the further buffers for a plan,
// halving as memory allows; sets buffer_size, buffer_count, total_buffer_bytes and
// pointer_capacity. Ends the run (exit 4) when the first buffer or the table cannot be had.
void obtain_record_memory(int32_t planned_buffer_size, int32_t planned_buffer_count, int32_t planned_pointers);

// Gives up the table's slots from slots onward. The table may move; record_pointers follows.
bool shrink_pointer_table(int32_t slots);

// Moves the first buffer's start past a header of length bytes read in front of it.
void keep_header_in_front(int32_t length);

// Start of the first buffer as allocated (where a dBase III header lies).
unsigned char* first_buffer_base();

// Releases the pointer table and every buffer.
void release_record_memory();

// No buffers and no table (the state at program start).
void reset_record_store();
