#include "sort/equal_keys.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "keys/compare.h"

namespace {

// The records are read in sorted order, scattered over the buffers: their bytes are asked
// for this many entries ahead.
constexpr int32_t prefetch_distance = 12;

// Entries [first, end) into input order. Sorting them by address is cheap and brings each
// buffer's records together, in input order within it; the buffers' groups then go into
// slot order, one rotation for each.
void put_in_input_order(RecordPointer* first, RecordPointer* end, const InputOrder& order) {
    std::sort(first, end, std::less<RecordPointer>());
    struct Group {
        int slot;
        ptrdiff_t size;
    };
    Group groups[record_buffer_slots + 1];  // the buffers and the addresses below them all
    int count = 0;
    for (RecordPointer* at = first; at != end; ++count) {
        const int slot = order.slot_of(*at);
        RecordPointer* group_end =
            std::partition_point(at, end, [&](RecordPointer record) { return order.slot_of(record) == slot; });
        groups[count] = {slot, group_end - at};
        at = group_end;
    }
    RecordPointer* place = first;
    for (int g = 0; g < count; ++g) {
        int lowest = g;
        RecordPointer* from = place;
        for (int h = g + 1; h < count; ++h)
            if (groups[h].slot < groups[lowest].slot) lowest = h;
        for (int h = g; h < lowest; ++h) from += groups[h].size;
        std::rotate(place, from, from + groups[lowest].size);
        const Group moved = groups[lowest];
        for (int h = lowest; h > g; --h) groups[h] = groups[h - 1];
        groups[g] = moved;
        place += moved.size;
    }
}

}  // namespace

int32_t settle_equal_keys(RecordPointer* table, int32_t n, bool unique) {
    const InputOrder loaded_before(record_store);
    int32_t kept = 0;
    for (int32_t first = 1; first <= n;) {
        int32_t end = first + 1;
        for (; end <= n; ++end) {
            if (end + prefetch_distance <= n) __builtin_prefetch(table[end + prefetch_distance]);
            if (compare_records(table[end - 1], table[end]) != 0) break;
        }
        if (unique) {
            table[++kept] = end - first == 1 ? table[first] : *std::min_element(table + first, table + end, loaded_before);
        } else if (end - first > 1) {
            put_in_input_order(table + first, table + end, loaded_before);
        }
        first = end;
    }
    return unique ? kept : n;
}
