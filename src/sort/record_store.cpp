#include "sort/record_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/sort_figures.h"
#include "platform/process.h"

unsigned char* record_buffers[record_buffer_slots];
RecordPointer* record_pointers = nullptr;
int32_t pointer_capacity = 0;
int32_t first_buffer_offset = 0;
bool pointer_table_keyed = false;

namespace {

size_t table_bytes(int32_t slots) {
    return (size_t)slots * (pointer_table_keyed ? sizeof(KeyedRecord) : sizeof(RecordPointer));
}

// Room for keyed records when memory allows it, else the plain table the plan asks for.
RecordPointer* allocate_table(int32_t slots) {
    void* table = std::malloc((size_t)slots * sizeof(KeyedRecord));
    pointer_table_keyed = table != nullptr;
    if (table == nullptr) table = std::malloc((size_t)slots * sizeof(RecordPointer));
    return static_cast<RecordPointer*>(table);
}

}  // namespace

unsigned char* allocate_record_buffer(int32_t capacity) {
    if (capacity < 0) return nullptr;
    auto* buffer = static_cast<unsigned char*>(std::malloc((size_t)capacity + record_guard_bytes));
    if (buffer != nullptr) std::memset(buffer + capacity, 0, record_guard_bytes);
    return buffer;
}

void obtain_record_memory(int32_t planned_buffer_size, int32_t planned_buffer_count, int32_t planned_pointers) {
    release_record_memory();
    buffer_size = planned_buffer_size;
    buffer_count = planned_buffer_count;
    int32_t pointers = planned_pointers;
    const int32_t first_plan = buffer_size;

    unsigned char* first = allocate_record_buffer(buffer_size);
    while (first == nullptr && buffer_size > 47104) {
        buffer_size >>= 1;
        pointers >>= 1;
        first = allocate_record_buffer(buffer_size);
    }
    RecordPointer* table = first ? allocate_table(pointers) : nullptr;
    pointer_capacity = pointers;
    if (first != nullptr && table == nullptr && pointers > minimum_pointer_slots) {
        pointer_capacity = minimum_pointer_slots;
        std::fputs("Using minimum pointer table\n", stderr);
        table = allocate_table(minimum_pointer_slots);
    }
    if (first != nullptr && table == nullptr && buffer_size == first_plan) {
        std::free(first);
        buffer_size >>= 1;
        buffer_count = 1;
        first = allocate_record_buffer(buffer_size);
        pointer_capacity = minimum_pointer_slots;
        table = allocate_table(minimum_pointer_slots);
        std::fprintf(stderr, "Using %d %ld byte buffers,%ld record pointers.\n", (int)buffer_count,
                     (long)buffer_size, (long)pointer_capacity);
    }
    record_buffers[0] = first;
    record_pointers = table;
    if (first == nullptr || table == nullptr) {
        std::fputs("Insufficient Memory!\n", stderr);
        end_run(4);
    }
    total_buffer_bytes = buffer_size;
    for (int slot = 1; slot < buffer_count && slot < record_buffer_slots; ++slot) {
        record_buffers[slot] = allocate_record_buffer(buffer_size);
        if (record_buffers[slot] == nullptr) break;
        total_buffer_bytes += buffer_size;
    }
}

bool shrink_pointer_table(int32_t slots) {
    if (slots <= 0 || slots >= pointer_capacity) return false;
    void* moved = std::realloc(record_pointers, table_bytes(slots));
    // A table that cannot be made smaller in place still serves at the lower capacity.
    if (moved != nullptr) record_pointers = static_cast<RecordPointer*>(moved);
    pointer_capacity = slots;
    return true;
}

void keep_header_in_front(int32_t length) {
    record_buffers[0] = first_buffer_base() + length;
    first_buffer_offset += length;
}

unsigned char* first_buffer_base() {
    return record_buffers[0] ? record_buffers[0] - first_buffer_offset : nullptr;
}

void release_record_memory() {
    if (record_buffers[0] != nullptr) record_buffers[0] -= first_buffer_offset;
    first_buffer_offset = 0;
    for (unsigned char*& buffer : record_buffers) {
        std::free(buffer);
        buffer = nullptr;
    }
    std::free(record_pointers);
    record_pointers = nullptr;
    pointer_capacity = 0;
    pointer_table_keyed = false;
}

void reset_record_store() { release_record_memory(); }
