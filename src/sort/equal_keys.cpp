#include "sort/equal_keys.h"

#include <algorithm>

#include "keys/compare.h"

namespace {

// The records are read in sorted order, scattered over the buffers: their bytes are asked
// for this many entries ahead.
constexpr int32_t prefetch_distance = 12;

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
            std::sort(table + first, table + end, loaded_before);
        }
        first = end;
    }
    return unique ? kept : n;
}
