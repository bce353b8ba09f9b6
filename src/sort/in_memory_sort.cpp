#include "sort/in_memory_sort.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "control/parameters.h"
#include "keys/compare.h"
#include "platform/process.h"
#include "sort/sort_figures.h"

int16_t sort_depth = 0;
int16_t progress_mark = 0;

namespace {

// One pending call of the recursive QuickSort.
struct SortFrame {
    int32_t lo, hi;
    int32_t i;      // where the right part starts, once partitioned
    int32_t stage;  // 0 to partition, 1 left part done next, 2 both parts given out
};

// The frames of the calls in progress, outermost first; grown as partitions nest.
struct FrameStack {
    SortFrame* frames = nullptr;
    int64_t size = 0, room = 0;

    void push(int32_t lo, int32_t hi) {
        if (size == room) {
            int64_t more = room == 0 ? 64 : room * 2;
            auto* moved = static_cast<SortFrame*>(std::realloc(frames, (size_t)more * sizeof(SortFrame)));
            if (moved == nullptr) {
                std::fputs("Insufficient Memory!\n", stderr);
                end_run(4);
            }
            frames = moved;
            room = more;
        }
        frames[size++] = SortFrame{lo, hi, 0, 0};
    }
    ~FrameStack() { std::free(frames); }
};

bool first_sorts_first(RecordPointer a, RecordPointer b) { return compare_records(a, b) > 0; }

void show_progress(int32_t span, int64_t depth) {
    if (span <= 1000) return;
    switch (depth) {
        case 1:
            std::printf("\r%3d%%", load_start_percent + chunk_percent_span / 2);
            progress_mark = 50;
            break;
        case 2:
            progress_mark += 25;
            std::printf("\r%3d%%", load_start_percent + progress_mark * chunk_percent_span / 100);
            break;
        case 3:
            std::printf("\r%3d%%", load_start_percent + (progress_mark + 13) * chunk_percent_span / 100);
            break;
        default:
            break;
    }
}

// Partitions frame's range around its middle record; leaves i and j as the loop ends.
void partition(RecordPointer* table, int32_t lo, int32_t hi, int32_t* i_out, int32_t* j_out) {
    int32_t i = lo, j = hi;
    RecordPointer pivot = table[lo + (hi - lo) / 2];
    do {
        // The bounds only matter for a site's compare routine that is not consistent.
        while (i < hi && first_sorts_first(table[i], pivot)) ++i;
        while (j > lo && first_sorts_first(pivot, table[j])) --j;
        if (j < i) break;
        RecordPointer swap = table[i];
        table[i] = table[j];
        table[j] = swap;
        ++i;
        --j;
    } while (j >= i);
    *i_out = i;
    *j_out = j;
}

void sift_down(RecordPointer* table, RecordPointer x, int64_t h, int64_t size) {
    int64_t j = 2 * h;
    while (j <= size) {
        if (j < size && first_sorts_first(table[j], table[j + 1])) ++j;
        if (!first_sorts_first(x, table[j])) break;
        table[h] = table[j];
        h = j;
        j = 2 * h;
    }
    table[h] = x;
}

}  // namespace

void quick_sort(int32_t lo, int32_t hi, RecordPointer* table) {
    const int64_t outer_depth = sort_depth;
    FrameStack stack;
    // sort_depth follows the nesting of the recursive calls; it is held as 16 bits.
    auto track_depth = [&] {
        int64_t depth = outer_depth + stack.size;
        sort_depth = (int16_t)(depth > INT16_MAX ? INT16_MAX : depth);
    };
    stack.push(lo, hi);
    track_depth();
    while (stack.size > 0) {
        SortFrame& frame = stack.frames[stack.size - 1];
        if (frame.stage == 0) {
            int32_t j;
            partition(table, frame.lo, frame.hi, &frame.i, &j);
            frame.stage = 1;
            if (j > frame.lo) stack.push(frame.lo, j);  // frame may move: nothing reads it after
        } else if (frame.stage == 1) {
            frame.stage = 2;
            if (frame.i < frame.hi) stack.push(frame.i, frame.hi);
        } else {
            int32_t span = frame.hi - frame.lo;
            --stack.size;
            track_depth();
            show_progress(span, outer_depth + stack.size);
            continue;
        }
        track_depth();
    }
}

void heap_sort(RecordPointer* table, int32_t n) {
    for (int64_t l = n / 2; l >= 1; --l) sift_down(table, table[l], l, n);
    for (int64_t size = n; size > 1;) {
        RecordPointer top = table[1];
        table[1] = table[size];
        table[size] = top;
        --size;
        sift_down(table, table[1], 1, size);
    }
}

void sort_records(RecordPointer* table, int32_t n) {
    sort_depth = 0;
    progress_mark = 0;
    std::fputs("   ", stderr);
    if (std::toupper((unsigned char)params.method) == 'H') heap_sort(table, n);
    else if (n >= 1) quick_sort(1, n, table);
}
