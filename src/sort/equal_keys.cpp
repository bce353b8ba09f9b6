#include "sort/equal_keys.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "keys/compare.h"

namespace morva {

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

// The runs of equal keys among entries 1..n of codes, each put into input order (or down
// to its first record) by into_order and first_loaded.
template <typename Code, typename Decode, typename IntoOrder, typename FirstLoaded>
int32_t settle_runs(const Comparator& comparator, Code* codes, int32_t n, bool unique, Decode decode, IntoOrder into_order,
                    FirstLoaded first_loaded) {
    int32_t kept = 0;
    for (int32_t first = 1; first <= n;) {
        int32_t end = first + 1;
        for (; end <= n; ++end) {
            if (end + prefetch_distance <= n) __builtin_prefetch(decode(codes[end + prefetch_distance]));
            if (comparator.compare(decode(codes[end - 1]), decode(codes[end])) != 0) break;
        }
        if (unique) {
            codes[++kept] = end - first == 1 ? codes[first] : first_loaded(codes + first, codes + end);
        } else if (end - first > 1) {
            into_order(codes + first, codes + end);
        }
        first = end;
    }
    return unique ? kept : n;
}

}  // namespace

int32_t settle_equal_keys(const Comparator& comparator, const RecordStore& store, const RecordTable& table, int32_t n, bool unique) {
    if (table.narrow()) {
        // A 4-byte code is the buffer's slot and the offset in it: input order itself.
        return settle_runs(
            comparator, table.narrow_codes(), n, unique, [&](uint32_t code) { return table.decode(code); },
            [](uint32_t* first, uint32_t* end) { std::sort(first, end); },
            [](uint32_t* first, uint32_t* end) { return *std::min_element(first, end); });
    }
    const InputOrder loaded_before(store);
    return settle_runs(
        comparator, table.addresses(), n, unique, [](RecordPointer record) { return record; },
        [&](RecordPointer* first, RecordPointer* end) { put_in_input_order(first, end, loaded_before); },
        [&](RecordPointer* first, RecordPointer* end) { return *std::min_element(first, end, loaded_before); });
}

}  // namespace morva
