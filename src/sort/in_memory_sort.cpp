#include "sort/in_memory_sort.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "job/parameters.h"
#include "job/sort_figures.h"
#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "platform/console.h"
#include "platform/process.h"

int16_t sort_depth = 0;
int16_t progress_mark = 0;

namespace {

// One pending call of the recursive QuickSort.
struct SortFrame {
    int32_t lo, hi;
    int32_t i;      // where the right part starts, once partitioned
    int32_t stage;  // 0 to partition, 1 left part done next, 2 both parts given out
    int64_t scanned;  // entries scanned by the partitions above this part, this one's included
};

// The frames of the calls in progress, outermost first; grown as partitions nest.
struct FrameStack {
    SortFrame* frames = nullptr;
    int64_t size = 0, room = 0;

    void push(int32_t lo, int32_t hi, int64_t scanned) {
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
        frames[size++] = SortFrame{lo, hi, 0, 0, scanned};
    }
    ~FrameStack() { std::free(frames); }
};

// The two orders the sorts run on: records compared in full, and keyed records, whose
// prefix images decide whenever they differ. Both give the same answer for every pair.
struct RecordOrder {
    bool operator()(RecordPointer a, RecordPointer b) const { return compare_records(a, b) > 0; }
};

struct KeyedOrder {
    bool ties_settled;  // equal images mean equal records
    bool self_silent;   // comparing a record with itself gives 0 and prints nothing
    int first_key;      // the first key equal images leave undecided
    bool operator()(const KeyedRecord& a, const KeyedRecord& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (ties_settled || (self_silent && a.record == b.record)) return false;
        return compare_tied_images(first_key, a.record, b.record) > 0;
    }
};

void show_progress(int32_t span, int64_t depth) {
    if (span <= 1000) return;
    switch (depth) {
        case 1:
            print_progress("\r%3d%%", load_start_percent + chunk_percent_span / 2);
            progress_mark = 50;
            break;
        case 2:
            progress_mark += 25;
            print_progress("\r%3d%%", load_start_percent + progress_mark * chunk_percent_span / 100);
            break;
        case 3:
            print_progress("\r%3d%%", load_start_percent + (progress_mark + 13) * chunk_percent_span / 100);
            break;
        default:
            break;
    }
}

// Partitions lo..hi around the record of entry pivot_at (the QuickSort's: the middle one);
// leaves i and j as the loop ends.
template <typename Entry, typename Order>
void partition(Entry* table, int32_t lo, int32_t hi, int32_t pivot_at, int32_t* i_out, int32_t* j_out,
               Order first_sorts_first) {
    int32_t i = lo, j = hi;
    const Entry pivot = table[pivot_at];
    do {
        // The bounds only matter for a site's compare routine that is not consistent.
        while (i < hi && first_sorts_first(table[i], pivot)) ++i;
        while (j > lo && first_sorts_first(pivot, table[j])) --j;
        if (j < i) break;
        Entry swap = table[i];
        table[i] = table[j];
        table[j] = swap;
        ++i;
        --j;
    } while (j >= i);
    *i_out = i;
    *j_out = j;
}

int32_t middle(int32_t lo, int32_t hi) { return lo + (hi - lo) / 2; }

// Sifts x down from position h within positions 1..size of the heap whose position 1 is
// entry base + 1.
template <typename Entry, typename Order>
void sift_down(Entry* table, int64_t base, Entry x, int64_t h, int64_t size, Order first_sorts_first) {
    int64_t j = 2 * h;
    while (j <= size) {
        if (j < size && first_sorts_first(table[base + j], table[base + j + 1])) ++j;
        if (!first_sorts_first(x, table[base + j])) break;
        table[base + h] = table[base + j];
        h = j;
        j = 2 * h;
    }
    table[base + h] = x;
}

// Sorts entries lo..hi as a heap of positions 1..hi - lo + 1.
template <typename Entry, typename Order>
void heap_sort_range(Entry* table, int64_t lo, int64_t hi, Order order) {
    const int64_t base = lo - 1, n = hi - lo + 1;
    for (int64_t l = n / 2; l >= 1; --l) sift_down(table, base, table[base + l], l, n, order);
    for (int64_t size = n; size > 1;) {
        Entry top = table[base + 1];
        table[base + 1] = table[base + size];
        table[base + size] = top;
        --size;
        sift_down(table, base, table[base + 1], 1, size, order);
    }
}

// sort_depth follows the nesting of the recursive calls; it is held as 16 bits.
void set_depth(int64_t depth) { sort_depth = (int16_t)(depth > INT16_MAX ? INT16_MAX : depth); }

// Parts this small write no progress lines, and each nested part is smaller than the one
// around it, so they are sorted by plain recursion at most this deep.
constexpr int32_t small_part = 256;

int64_t floor_log2(int64_t n) {
    int64_t log2n = 0;
    for (; n > 1; n >>= 1) ++log2n;
    return log2n;
}

// A QuickSort whose middle pivots keep splitting off a few records at a time is bounded
// two ways: a part is finished otherwise once the partitions that led to it (its own
// included) have together scanned more than settled_scans times the records being sorted,
// or once it lies more than depth_limit below the outermost call. On inputs in no
// particular order the partitions above a part scan about 4 times the records, and
// 10 times in one of a million sorts, each further time ten times as rarely; the middle
// pivot nests them to about 3 log2 n (a random search tree's height), less on sorted,
// reverse and tie-heavy inputs. Both bounds lie well above that, so only inputs that
// degenerate reach them, and every other input keeps its order of ties. A part that far
// down writes no progress line, so the lines never change.
constexpr int64_t settled_scans = 24;
int64_t depth_limit(int64_t n) { return 4 * floor_log2(n) + 8; }

// splitmix64 from a fixed seed, so the same chunk always gives the same order.
struct PivotChooser {
    uint64_t state = 0x6D6F727661ull;
    int32_t pick(int32_t lo, int32_t hi) {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return lo + (int32_t)(z % (uint64_t)((int64_t)hi - lo + 1));
    }
};

// A part the middle pivot degenerates on (its order of ties is the sort's own): a
// QuickSort with pivots drawn at random, whose expected time is O(n log n) on every
// order; its parts that nest deeper than 2 log2 n + 8 below it are finished by the
// HeapSort, so no order makes it worse. The smaller side is sorted first, so it nests at
// most log2 n calls deep.
template <typename Entry, typename Order>
void finish_part(Entry* table, int32_t lo, int32_t hi, int64_t depth, int64_t levels, PivotChooser& pivots,
                 Order order) {
    while (lo < hi) {
        set_depth(depth);
        if (levels-- == 0) {
            heap_sort_range(table, lo, hi, order);
            return;
        }
        int32_t i, j;
        partition(table, lo, hi, pivots.pick(lo, hi), &i, &j, order);
        if ((int64_t)j - lo < (int64_t)hi - i) {
            if (j > lo) finish_part(table, lo, j, depth + 1, levels, pivots, order);
            lo = i;
        } else {
            if (i < hi) finish_part(table, i, hi, depth + 1, levels, pivots, order);
            hi = j;
        }
        ++depth;
    }
}

template <typename Entry, typename Order>
void finish_degenerate_part(Entry* table, int32_t lo, int32_t hi, int64_t depth, PivotChooser& pivots, Order order) {
    finish_part(table, lo, hi, depth, 2 * floor_log2((int64_t)hi - lo + 1) + 8, pivots, order);
}

// What bounds one QuickSort of lo..hi (see settled_scans).
struct Degeneration {
    int64_t deepest;  // the deepest sort_depth a part may have
    int64_t most_scanned;
    PivotChooser pivots;

    Degeneration(int64_t outer_depth, int32_t lo, int32_t hi)
        : deepest(outer_depth + depth_limit((int64_t)hi - lo + 1)), most_scanned(settled_scans * ((int64_t)hi - lo + 1)) {}
    bool reached(int64_t depth, int64_t scanned) const { return depth > deepest || scanned > most_scanned; }
};

// scanned: the entries the partitions above this part scanned, this part's included.
template <typename Entry, typename Order>
void small_quick_sort(Entry* table, int32_t lo, int32_t hi, int64_t depth, int64_t scanned, Degeneration& bounds,
                      Order order) {
    if (bounds.reached(depth, scanned)) {
        finish_degenerate_part(table, lo, hi, depth, bounds.pivots, order);
        return;
    }
    set_depth(depth);
    int32_t i, j;
    partition(table, lo, hi, middle(lo, hi), &i, &j, order);
    if (j > lo) {
        small_quick_sort(table, lo, j, depth + 1, scanned + (j - lo + 1), bounds, order);
        set_depth(depth);
    }
    if (i < hi) {
        small_quick_sort(table, i, hi, depth + 1, scanned + (hi - i + 1), bounds, order);
        set_depth(depth);
    }
}

template <typename Entry, typename Order>
void run_quick_sort(int32_t lo, int32_t hi, Entry* table, Order order) {
    const int64_t outer_depth = sort_depth;
    Degeneration bounds(outer_depth, lo, hi);
    FrameStack stack;
    auto track_depth = [&] { set_depth(outer_depth + stack.size); };
    // A part is taken on as a frame, or at once when it is small or degenerate.
    auto take_part = [&](int32_t part_lo, int32_t part_hi, int64_t scanned_above) {
        const int64_t depth = outer_depth + stack.size + 1;
        const int64_t scanned = scanned_above + (part_hi - part_lo + 1);
        if (bounds.reached(depth, scanned)) {
            finish_degenerate_part(table, part_lo, part_hi, depth, bounds.pivots, order);
            track_depth();
        } else if (part_hi - part_lo >= small_part) {
            stack.push(part_lo, part_hi, scanned);
        } else {
            small_quick_sort(table, part_lo, part_hi, depth, scanned, bounds, order);
            track_depth();
        }
    };
    stack.push(lo, hi, (int64_t)hi - lo + 1);
    track_depth();
    while (stack.size > 0) {
        SortFrame& frame = stack.frames[stack.size - 1];
        if (frame.stage == 0) {
            int32_t j;
            partition(table, frame.lo, frame.hi, middle(frame.lo, frame.hi), &frame.i, &j, order);
            frame.stage = 1;
            if (j > frame.lo) take_part(frame.lo, j, frame.scanned);  // frame may move: nothing reads it after
        } else if (frame.stage == 1) {
            frame.stage = 2;
            if (frame.i < frame.hi) take_part(frame.i, frame.hi, frame.scanned);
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

// Entries 1..n as keyed records over the table's own slots (entry k over slots 2k and
// 2k + 1), or in a block of their own when the table has no such room. Slots and entries
// are copied bytewise because the two views share memory.
class KeyedChunk {
public:
    KeyedChunk(RecordPointer* table, int32_t n) : table_(table), n_(n) {
        entries_ = record_store.keyed_entries(table, n);
        if (entries_ == nullptr) {
            own_ = static_cast<KeyedRecord*>(std::malloc(((size_t)n + 1) * sizeof(KeyedRecord)));
            entries_ = own_;
        }
    }
    ~KeyedChunk() { std::free(own_); }
    KeyedChunk(const KeyedChunk&) = delete;
    KeyedChunk& operator=(const KeyedChunk&) = delete;

    KeyedRecord* entries() const { return entries_; }

    // Images every record, from the last entry down so that no slot is overwritten before
    // it is read. False (the table as it was) when a record has no usable image.
    bool fill(KeyPrefixPlan& plan) {
        if (entries_ == nullptr) return false;
        learn_text_ranks(plan);
        for (int32_t k = n_; k >= 1; --k) {
            RecordPointer record = slot(k);
            uint64_t prefix = 0;
            KeyPrefixResult result = key_prefix(plan, record, &prefix);
            if (result == KeyPrefixResult::needs_bytes) {
                plan.numerals = NumeralImage::bytes;
                for (int32_t done = k + 1; done <= n_; ++done) {
                    KeyedRecord entry = keyed(done);
                    key_prefix(plan, entry.record, &entry.prefix);
                    set_keyed(done, entry);
                }
                result = key_prefix(plan, record, &prefix);
            }
            if (result != KeyPrefixResult::ready) {
                // Slot k still holds its record; the entries above it go back to their slots.
                for (int32_t done = k + 1; done <= n_; ++done) set_slot(done, keyed(done).record);
                return false;
            }
            set_keyed(k, KeyedRecord{prefix, record});
        }
        return true;
    }

    // The sorted records back into slots 1..n, lowest first (slot k lies below entry k).
    void put_back() {
        for (int32_t k = 1; k <= n_; ++k) set_slot(k, keyed(k).record);
    }

private:
    // A long text key whose bytes take few values in this chunk is imaged whole by their ranks.
    void learn_text_ranks(KeyPrefixPlan& plan) {
        ranks_.reset(new (std::nothrow) TextRanks);  // without it the key keeps its plain image
        if (ranks_ == nullptr || !ranks_->begin(plan)) return;
        for (int32_t k = 1; k <= n_; ++k)
            if (!ranks_->add(slot(k))) return;
        ranks_->rank_into(plan);
    }

    RecordPointer slot(int32_t k) const {
        RecordPointer record;
        std::memcpy(&record, reinterpret_cast<const unsigned char*>(table_) + (size_t)k * sizeof record, sizeof record);
        return record;
    }
    void set_slot(int32_t k, RecordPointer record) {
        std::memcpy(reinterpret_cast<unsigned char*>(table_) + (size_t)k * sizeof record, &record, sizeof record);
    }
    KeyedRecord keyed(int32_t k) const {
        KeyedRecord entry;
        std::memcpy(&entry, reinterpret_cast<const unsigned char*>(entries_) + (size_t)k * sizeof entry, sizeof entry);
        return entry;
    }
    void set_keyed(int32_t k, const KeyedRecord& entry) {
        std::memcpy(reinterpret_cast<unsigned char*>(entries_) + (size_t)k * sizeof entry, &entry, sizeof entry);
    }

    RecordPointer* table_;
    int32_t n_;
    KeyedRecord* entries_ = nullptr;
    KeyedRecord* own_ = nullptr;
    std::unique_ptr<TextRanks> ranks_;  // the plan's ranks, while the chunk is sorted
};

// Sorts by the prefix images when the first key has them; false when it has not (or
// some record's image cannot stand for it), and the table is then untouched.
bool sort_keyed(RecordPointer* table, int32_t n, bool heap) {
    KeyPrefixPlan plan = plan_key_prefixes();
    if (!plan.usable || n < 2) return false;
    KeyedChunk chunk(table, n);
    if (!chunk.fill(plan)) return false;
    KeyedOrder order{key_prefixes_settle_ties(plan), plan.self_compare_silent, first_key_after_images(plan)};
    if (heap) heap_sort_range(chunk.entries(), 1, n, order);
    else run_quick_sort(1, n, chunk.entries(), order);
    chunk.put_back();
    return true;
}

}  // namespace

void quick_sort(int32_t lo, int32_t hi, RecordPointer* table) { run_quick_sort(lo, hi, table, RecordOrder{}); }

void heap_sort(RecordPointer* table, int32_t n) { heap_sort_range(table, 1, n, RecordOrder{}); }

void sort_records(RecordPointer* table, int32_t n) {
    sort_depth = 0;
    progress_mark = 0;
    if (progress_shown()) std::fputs("   ", stderr);
    const bool heap = std::toupper((unsigned char)params.method) == 'H';
    if (sort_keyed(table, n, heap)) return;
    if (heap) heap_sort(table, n);
    else if (n >= 1) quick_sort(1, n, table);
}
