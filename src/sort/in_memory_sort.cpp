#include "sort/in_memory_sort.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "job/parameters.h"
#include "job/job.h"
#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "platform/console.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"
#include "sort/chunk_work_area.h"
#include "sort/shared_partition.h"
#include "sort/sorted_runs.h"

namespace morva {

namespace {

// One pending call of the recursive QuickSort.
struct SortFrame {
    int32_t lo, hi;
    int32_t i;      // where the right part starts, once partitioned
    int32_t stage;  // 0 to partition, 1 left part done next, 2 both parts given out
    int64_t scanned;  // entries scanned by the partitions above this part, this one's included
};

// One call of sort_records while it runs: the chunk sort it keeps its depth and progress
// in, the figures of the job's progress lines, and the thread that keeps the depth.
struct Sorting {
    ChunkSort& sort;
    int16_t load_start_percent;
    int16_t chunk_percent_span;
    bool ties_allowed;  // equal keys in a presorted run (a stable job's)
    // Only the thread that runs the sort's outer parts keeps the depth (and writes the
    // progress lines).
    std::thread::id keeper = std::this_thread::get_id();
    // Set when the frames could not grow: every sort of the chunk then stops taking on
    // work, and sort_records stops the run ("Insufficient Memory!"). Looked at once a frame.
    std::atomic<bool> frames_exhausted{false};
};

// The frames of the calls in progress, outermost first; grown as partitions nest.
struct FrameStack {
    std::atomic<bool>& exhausted;
    SortFrame* frames = nullptr;
    int64_t size = 0, room = 0;

    explicit FrameStack(std::atomic<bool>& exhausted_flag) : exhausted(exhausted_flag) {}

    void push(int32_t lo, int32_t hi, int64_t scanned) {
        if (size == room) {
            int64_t more = room == 0 ? 64 : room * 2;
            auto* moved = static_cast<SortFrame*>(std::realloc(frames, (size_t)more * sizeof(SortFrame)));
            if (moved == nullptr) {
                exhausted.store(true, std::memory_order_relaxed);
                return;
            }
            frames = moved;
            room = more;
        }
        frames[size++] = SortFrame{lo, hi, 0, 0, scanned};
    }
    ~FrameStack() { std::free(frames); }
};

// The forms a table's entries are sorted in: the codes themselves (4-byte codes or
// addresses, decoded for every comparison), and keyed entries, whose prefix images decide
// whenever they differ. Both give the same answer for every pair, so the same permutation
// comes out of either.
struct NarrowDecode {
    RecordTable table;
    RecordPointer operator()(uint32_t code) const { return table.decode(code); }
};
struct WideDecode {
    RecordPointer operator()(RecordPointer record) const { return record; }
};

template <typename Code>
struct Keyed {
    uint64_t prefix;
    Code code;
};

template <typename Code, typename Decode>
struct CodeOrder {
    Decode decode;
    const Comparator* comparator;
    bool operator()(Code a, Code b) const { return comparator->compare(decode(a), decode(b)) > 0; }
};

template <typename Code, typename Decode>
struct KeyedOrder {
    Decode decode;
    const Comparator* comparator;
    bool ties_settled;  // equal images mean equal records
    bool self_silent;   // comparing a record with itself gives 0 and prints nothing
    int first_key;      // the first key equal images leave undecided
    EndedImages ended;  // equal images that hold more keys whole than first_key says
    // The bytes of the first key skipped before its image, when a part whose records share
    // more may be imaged again after them (see ChunkSorter::sort_after_own_start); else -1.
    int skip_from;
    bool operator()(const Keyed<Code>& a, const Keyed<Code>& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (ties_settled || (self_silent && a.code == b.code)) return false;
        return compare_tied_images(*comparator, tied_from(a), decode(a.code), decode(b.code)) > 0;
    }
    // Below 0 when a sorts first, 0 for equal keys, above 0 when b sorts first.
    int compare(const Keyed<Code>& a, const Keyed<Code>& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        if (ties_settled || (self_silent && a.code == b.code)) return 0;
        return -compare_tied_images(*comparator, tied_from(a), decode(a.code), decode(b.code));
    }
    // The first key two equal images (a's and the other's) leave undecided.
    int tied_from(const Keyed<Code>& a) const {
        const uint64_t low = a.prefix & ended.mask;
        return low == ended.ended || low == ended.ended_other ? ended.key : first_key;
    }
};

void show_progress(Sorting& sorting, int32_t span, int64_t depth) {
    if (span <= 1000) return;
    const int start = sorting.load_start_percent, chunk_span = sorting.chunk_percent_span;
    int16_t& mark = sorting.sort.progress_mark;
    switch (depth) {
        case 1:
            print_progress("\r%3d%%", start + chunk_span / 2);
            mark = 50;
            break;
        case 2:
            mark += 25;
            print_progress("\r%3d%%", start + mark * chunk_span / 100);
            break;
        case 3:
            print_progress("\r%3d%%", start + (mark + 13) * chunk_span / 100);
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

// The depth follows the nesting of the recursive calls; it is held as 16 bits.
void set_depth(Sorting& sorting, int64_t depth) {
    if (std::this_thread::get_id() == sorting.keeper) sorting.sort.depth = (int16_t)(depth > INT16_MAX ? INT16_MAX : depth);
}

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

// The pivot of a degenerate part: drawn by splitmix64 from a seed of the part's own
// bounds, so the same chunk always gives the same order, whichever thread sorts the part
// and when.
int32_t random_pivot(int32_t lo, int32_t hi) {
    uint64_t z = (0x6D6F727661ull ^ ((uint64_t)(uint32_t)lo << 32) ^ (uint32_t)hi) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return lo + (int32_t)(z % (uint64_t)((int64_t)hi - lo + 1));
}

// A part the middle pivot degenerates on (its order of ties is the sort's own): a
// QuickSort with pivots drawn at random, whose expected time is O(n log n) on every
// order; its parts that nest deeper than `levels` below it are finished by the HeapSort,
// so no order makes it worse. The smaller side is sorted first, so it nests at most
// log2 n calls deep. hand(lo, hi, depth, levels) may take the smaller side on for
// another thread (true) instead, and split(lo, hi, pivot_at, &i, &j) partitions as
// partition does, on whatever threads: the order comes out the same either way.
template <typename Entry, typename Order, typename Hand, typename Split>
void finish_part(Sorting& sorting, Entry* table, int32_t lo, int32_t hi, int64_t depth, int64_t levels, Order order,
                 const Hand& hand, const Split& split) {
    while (lo < hi) {
        set_depth(sorting, depth);
        if (levels-- == 0) {
            heap_sort_range(table, lo, hi, order);
            return;
        }
        int32_t i, j;
        split(lo, hi, random_pivot(lo, hi), &i, &j);
        if ((int64_t)j - lo < (int64_t)hi - i) {
            if (j > lo && !hand(lo, j, depth + 1, levels))
                finish_part(sorting, table, lo, j, depth + 1, levels, order, hand, split);
            lo = i;
        } else {
            if (i < hi && !hand(i, hi, depth + 1, levels))
                finish_part(sorting, table, i, hi, depth + 1, levels, order, hand, split);
            hi = j;
        }
        ++depth;
    }
}

int64_t degenerate_levels(int32_t lo, int32_t hi) { return 2 * floor_log2((int64_t)hi - lo + 1) + 8; }

template <typename Entry, typename Order>
void finish_degenerate_part(Sorting& sorting, Entry* table, int32_t lo, int32_t hi, int64_t depth, Order order) {
    auto on_this_thread = [](int32_t, int32_t, int64_t, int64_t) { return false; };
    auto split = [&](int32_t a, int32_t b, int32_t pivot_at, int32_t* i, int32_t* j) {
        partition(table, a, b, pivot_at, i, j, order);
    };
    finish_part(sorting, table, lo, hi, depth, degenerate_levels(lo, hi), order, on_this_thread, split);
}

// What bounds one QuickSort of lo..hi (see settled_scans).
struct Degeneration {
    int64_t deepest;  // the deepest nesting a part may have
    int64_t most_scanned;

    Degeneration(int64_t outer_depth, int32_t lo, int32_t hi)
        : deepest(outer_depth + depth_limit((int64_t)hi - lo + 1)), most_scanned(settled_scans * ((int64_t)hi - lo + 1)) {}
    bool reached(int64_t depth, int64_t scanned) const { return depth > deepest || scanned > most_scanned; }
};

// scanned: the entries the partitions above this part scanned, this part's included.
template <typename Entry, typename Order>
void small_quick_sort(Sorting& sorting, Entry* table, int32_t lo, int32_t hi, int64_t depth, int64_t scanned, const Degeneration& bounds,
                      Order order) {
    if (bounds.reached(depth, scanned)) {
        finish_degenerate_part(sorting, table, lo, hi, depth, order);
        return;
    }
    set_depth(sorting, depth);
    int32_t i, j;
    partition(table, lo, hi, middle(lo, hi), &i, &j, order);
    if (j > lo) {
        small_quick_sort(sorting, table, lo, j, depth + 1, scanned + (j - lo + 1), bounds, order);
        set_depth(sorting, depth);
    }
    if (i < hi) {
        small_quick_sort(sorting, table, i, hi, depth + 1, scanned + (hi - i + 1), bounds, order);
        set_depth(sorting, depth);
    }
}

// Below the depths that write progress lines, a part whose images all differ has one
// sorted order, whatever sorts it (images that differ decide the order). Such a part of
// radix_least..radix_most entries is sorted by its images with a least-significant-digit
// radix sort in memory of the thread's own (digits every image shares are skipped), and
// kept only when no two images are equal; otherwise it is left untouched for the QuickSort.
constexpr int32_t radix_least = 64;
constexpr int32_t radix_most = 4096;

template <typename T>
bool sort_distinct_images(T*, int32_t, int32_t) {
    return false;  // codes: no images
}

template <typename Code>
bool sort_distinct_images(Keyed<Code>* table, int32_t lo, int32_t hi) {
    const int32_t n = hi - lo + 1;
    if (n < radix_least || n > radix_most) return false;
    Keyed<Code>* const part = table + lo;
    // A part of few distinct keys shows equal images among a few pairs at once.
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t at = (int32_t)((int64_t)k * (n / 2) / 16);
        if (part[at].prefix == part[at + n / 2].prefix) return false;
    }
    thread_local std::vector<Keyed<Code>> scratch(2 * (size_t)radix_most);
    uint32_t counts[8][256] = {};
    for (int32_t k = 0; k < n; ++k) {
        const uint64_t image = part[k].prefix;
        for (int digit = 0; digit < 8; ++digit) ++counts[digit][(image >> (8 * digit)) & 0xff];
    }
    const Keyed<Code>* from = part;
    Keyed<Code>* into = scratch.data();
    for (int digit = 0; digit < 8; ++digit) {
        const int shift = 8 * digit;
        uint32_t* count = counts[digit];
        if (count[(part[0].prefix >> shift) & 0xff] == (uint32_t)n) continue;  // every image has this digit
        uint32_t at = 0;
        for (int value = 0; value < 256; ++value) {
            const uint32_t here = count[value];
            count[value] = at;
            at += here;
        }
        for (int32_t k = 0; k < n; ++k) into[count[(from[k].prefix >> shift) & 0xff]++] = from[k];
        from = into;
        into = into == scratch.data() ? scratch.data() + radix_most : scratch.data();
    }
    for (int32_t k = 1; k < n; ++k)
        if (from[k].prefix == from[k - 1].prefix) return false;
    if (from != part) std::memcpy(static_cast<void*>(part), from, (size_t)n * sizeof(Keyed<Code>));
    return true;
}

// A part of the QuickSort as it would be called: its entries, the depth of its call and
// the entries scanned by the partitions that led to it, its own included.
struct Part {
    int32_t lo, hi;
    int64_t depth, scanned;
    int32_t size() const { return hi - lo + 1; }
};

// The progress lines of a QuickSort whose parts run on several threads: each is noted as
// its call returns, and all are written once the sort is done, in the order one thread
// returns from the calls (a call returns after the calls inside its part, and a part's
// calls before those of the part to its right).
class ProgressLines {
public:
    explicit ProgressLines(Sorting& sorting) : sorting_(sorting) {}
    void note(int32_t hi, int64_t depth, int32_t span) {
        if (span <= 1000 || depth < 1 || depth > 3) return;
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(Line{hi, depth, span});
    }
    void write() {
        std::sort(lines_.begin(), lines_.end(),
                  [](const Line& a, const Line& b) { return a.hi != b.hi ? a.hi < b.hi : a.depth > b.depth; });
        for (const Line& line : lines_) show_progress(sorting_, line.span, line.depth);
    }

private:
    struct Line {
        int32_t hi;
        int64_t depth;
        int32_t span;
    };
    Sorting& sorting_;
    std::mutex lock_;
    std::vector<Line> lines_;
};

// Parts handed to other threads are no smaller: below that the handing costs more.
constexpr int32_t shared_part = 1024;

// The smallest part a chunk of n records hands to another thread: some sixteen parts a
// thread keep the threads busy, and fewer, larger tasks keep them off the pool's lock.
int32_t shared_part_for(int32_t n, int threads) {
    const int64_t even = (int64_t)n / ((int64_t)threads * 16);
    return even > shared_part ? (int32_t)even : shared_part;
}

// The memory the keyed entries of a chunk or of its parts take: the chunk work area,
// taken when first needed (its pages then serve the chunk's writer and the next chunk,
// and go back to the system at the end of the chunk phase). The whole block serves the
// chunk; its slices serve parts, one each, on whatever threads sort them.
class KeyedRoom {
public:
    KeyedRoom(ChunkWorkArea& area, int64_t bytes, int slices)
        : area_(area), bytes_(bytes), slice_bytes_(bytes / slices / slice_alignment * slice_alignment), slices_(slices) {
        for (int k = slices - 1; k >= 0; --k) free_.push_back(k);
    }
    // The pages stay with the chunk work area for the chunk's writer and the next chunk.
    ~KeyedRoom() = default;
    KeyedRoom(const KeyedRoom&) = delete;
    KeyedRoom& operator=(const KeyedRoom&) = delete;

    int64_t slice_bytes() const { return slice_bytes_; }

    // The whole block, while no slice is out.
    void* take_all(int64_t bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        if (bytes > bytes_ || whole_out_ || free_.size() != (size_t)slices_ || !have_block())
            return nullptr;
        whole_out_ = true;
        return block_;
    }
    void give_all() {
        std::lock_guard<std::mutex> hold(lock_);
        whole_out_ = false;
    }

    // A slice for bytes, or nullptr when none is free (the part is then sorted on its codes).
    void* take_slice(int64_t bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        if (bytes > slice_bytes_ || whole_out_ || free_.empty() || !have_block()) return nullptr;
        int slice = free_.back();
        free_.pop_back();
        return block_ + (int64_t)slice * slice_bytes_;
    }
    void give_slice(void* slice) {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back((int)((static_cast<unsigned char*>(slice) - block_) / slice_bytes_));
    }

private:
    // Each slice starts where an entry may: the keyed entries are stored through it.
    static constexpr int64_t slice_alignment = 16;

    bool have_block() {
        if (block_ == nullptr && !failed_) {
            block_ = static_cast<unsigned char*>(area_.take(bytes_));
            failed_ = block_ == nullptr;
        }
        return block_ != nullptr;
    }

    ChunkWorkArea& area_;
    std::mutex lock_;
    int64_t bytes_, slice_bytes_;
    int slices_;
    unsigned char* block_ = nullptr;
    bool failed_ = false;
    bool whole_out_ = false;
    std::vector<int> free_;
};

// Sorts one chunk's table: its QuickSort runs on keyed entries where room allows, on the
// codes elsewhere, and hands parts to the worker threads.
template <typename Code, typename Decode>
class ChunkSorter {
public:
    using Entry = Keyed<Code>;

    // room: where keyed entries go (nullptr: the codes alone are sorted).
    // progress: where the lines are noted when parts run on several threads.
    // shared: the smallest part handed to another thread; busy: the most threads the sort
    // keeps busy at once, its own included.
    ChunkSorter(Sorting& sorting, const Comparator& comparator, Code* codes, Decode decode, const Degeneration& bounds,
                WorkerPool* pool, KeyedRoom* room, ProgressLines* progress = nullptr, int32_t shared = shared_part, int busy = 1)
        : sorting_(sorting), comparator_(comparator), codes_(codes), decode_(decode), bounds_(bounds), pool_(pool), room_(room),
          progress_(progress), shared_(shared), most_handed_(busy - 1) {
        plan_ = plan_key_prefixes(comparator);
        if (!plan_.usable) room_ = nullptr;
        runs_allowed_ = sorting.sort.sorted_runs && compares_are_quiet(comparator);
        const int64_t limit = room_ != nullptr ? room_->slice_bytes() / (int64_t)sizeof(Entry) : 0;
        keyed_part_limit_ = (int32_t)(limit < INT32_MAX ? limit : INT32_MAX);
    }

    // The whole chunk lo..hi, called at depth.
    void sort(Part part) {
        WorkGroup group;
        if (!sort_keyed(part, true)) run(codes_, part, CodeOrder<Code, Decode>{decode_, &comparator_}, group, true);
        if (pool_ != nullptr) pool_->finish(group);
    }

    // Keyed entries for part in memory of their own, when the room allows: sorted and
    // their codes put back. False (the part untouched) when there is no room or some
    // record has no usable image.
    bool sort_keyed(const Part& part, bool whole = false) {
        if (room_ == nullptr || part.size() < 2) return false;
        const int64_t bytes = ((int64_t)part.size()) * (int64_t)sizeof(Entry);
        void* block = whole ? room_->take_all(bytes) : room_->take_slice(bytes);
        if (block == nullptr) return false;
        Entry* entries = static_cast<Entry*>(block) - part.lo;  // indexed as the table is
        KeyPrefixPlan plan = plan_;
        TextRanks ranks;
        const bool filled = fill(entries, part, plan, ranks);
        if (filled) {
            const KeyedOrder<Code, Decode> order = order_for(plan);
            if (whole && merge_runs(entries, part, order, plan, ranks)) {
                room_->give_all();
                return true;
            }
            WorkGroup group;
            run(entries, part, order, group, false);
            if (pool_ != nullptr) pool_->finish(group);
            auto put_back = [&](int32_t lo, int32_t hi) {
                for (int32_t k = lo; k <= hi; ++k) codes_[k] = entries[k].code;
            };
            over_threads(part, put_back);
        }
        if (whole) room_->give_all();
        else room_->give_slice(block);
        return filled;
    }

    // HeapSort of entries 1..n, keyed when the room allows.
    void heap_sort(int32_t n) {
        const Part whole{1, n, 1, n};
        const int64_t bytes = (int64_t)n * (int64_t)sizeof(Entry);
        void* block = room_ != nullptr && n >= 2 ? room_->take_all(bytes) : nullptr;
        Entry* entries = block != nullptr ? static_cast<Entry*>(block) - 1 : nullptr;  // indexed from 1
        KeyPrefixPlan plan = plan_;
        TextRanks ranks;
        if (block != nullptr && fill(entries, whole, plan, ranks)) {
            const KeyedOrder<Code, Decode> order = order_for(plan);
            heap_sort_range(entries, 1, n, order);
            for (int32_t k = 1; k <= n; ++k) codes_[k] = entries[k].code;
        } else {
            heap_sort_range(codes_, 1, n, CodeOrder<Code, Decode>{decode_, &comparator_});
        }
        if (block != nullptr) room_->give_all();
    }

private:
    KeyedOrder<Code, Decode> order_for(const KeyPrefixPlan& plan) const {
        return KeyedOrder<Code, Decode>{decode_, &comparator_, key_prefixes_settle_ties(plan), plan.self_compare_silent,
                                        first_key_after_images(plan), ended_images(plan),
                                        can_skip_more(plan) ? plan.skip : -1};
    }

    // The most runs a chunk is merged from; a chunk of more is partitioned.
    static constexpr int most_runs = 64;
    // Smaller parts of alike images are left to their full comparisons: imaging them again
    // would cost about as much.
    static constexpr int32_t own_start_least = 64;

    // A whole chunk whose keyed entries form a few sorted runs: merged into the codes, when
    // the order cannot differ from the QuickSort's (every key distinct, or a stable job's,
    // whose equal keys go into input order after the sort), and the QuickSort's progress
    // lines replayed. False with the codes and entries as they were otherwise.
    bool merge_runs(Entry* entries, const Part& part, const KeyedOrder<Code, Decode>& order, KeyPrefixPlan& plan,
                    TextRanks& ranks) {
        if (!runs_allowed_ || part.depth != 1) return false;
        const bool ties_allowed = sorting_.ties_allowed;
        auto compare = [&order](const Entry& a, const Entry& b) { return order.compare(a, b); };
        std::vector<SortedRun> runs;
        if (find_sorted_runs(entries, part.lo, part.hi, ties_allowed, most_runs, compare, &runs) != RunsFound::found)
            return false;
        // Each entry taken gives its image up for its rank among the distinct keys, for the replay.
        Code* into = codes_ + part.lo;
        Entry last{};
        uint64_t rank = 0;
        bool first = true;
        const bool merged = merge_sorted_runs(entries, runs, compare, [&](int32_t k) {
            const Entry entry = entries[k];
            if (!first) {
                if (compare(last, entry) != 0) ++rank;
                else if (!ties_allowed) return false;
            }
            first = false;
            last = entry;
            *into++ = entry.code;
            entries[k].prefix = rank;
            return true;
        });
        if (!merged) {
            // Equal keys in two runs: the QuickSort's order of them is its own.
            for (int32_t k = part.lo; k <= part.hi; ++k) codes_[k] = entries[k].code;
            fill(entries, part, plan, ranks);
            return false;
        }
        replay_progress(entries, part.lo, part.hi, 0);
        return true;
    }

    // The progress lines the QuickSort of entries lo..hi, a part whose call returns at
    // depth, writes: its partitions down to the depths that write lines, on the ranks (which
    // compare as the records do, so every part comes out as in the QuickSort).
    void replay_progress(Entry* entries, int32_t lo, int32_t hi, int64_t depth) {
        const int32_t span = hi - lo;
        if (span <= 1000) return;  // no line here or in the parts below
        if (depth < 3) {
            int32_t i, j;
            partition(entries, lo, hi, middle(lo, hi), &i, &j,
                      [](const Entry& a, const Entry& b) { return a.prefix < b.prefix; });
            if (j > lo) replay_progress(entries, lo, j, depth + 1);
            if (i < hi) replay_progress(entries, i, hi, depth + 1);
        }
        if (depth == 0) return;
        if (progress_ != nullptr) progress_->note(hi, depth, span);
        else show_progress(sorting_, span, depth);
    }

    // Images of the part's records, with the plan's numeral form for all of them; in
    // pieces on the worker threads when the part is large. A long text key whose bytes take
    // few values in the part is imaged whole by their ranks (the part's images are only
    // compared with each other).
    bool fill(Entry* entries, const Part& part, KeyPrefixPlan& plan, TextRanks& ranks) {
        if (ranks.begin(plan)) {
            int32_t k = part.lo;
            while (k <= part.hi && ranks.add(decode_(codes_[k]))) ++k;
            if (k > part.hi) ranks.rank_into(plan);
        }
        if (can_skip_shared_start(plan))
            skip_shared_start(plan, shared_start(part, plan, 0, [this](int32_t k) { return decode_(codes_[k]); }));
        for (;;) {
            std::atomic<int> outcome{0};  // 0 ready, 1 a numeral needs bytes, 2 unusable
            auto fill_piece = [&](int32_t lo, int32_t hi) {
                for (int32_t k = lo; k <= hi && outcome.load(std::memory_order_relaxed) != 2; ++k) {
                    uint64_t prefix = 0;
                    KeyPrefixResult result = key_prefix(plan, decode_(codes_[k]), &prefix);
                    if (result != KeyPrefixResult::ready) {
                        int seen = result == KeyPrefixResult::needs_bytes ? 1 : 2;
                        int was = outcome.load();
                        while (was < seen && !outcome.compare_exchange_weak(was, seen)) {
                        }
                    }
                    entries[k] = Entry{prefix, codes_[k]};
                }
            };
            over_threads(part, fill_piece);
            if (outcome == 0) return true;
            if (outcome == 2 || plan.numerals == NumeralImage::bytes) return false;
            plan.numerals = NumeralImage::bytes;
        }
    }

    // The bytes every record of part shares at the start of the first key, given that they
    // share the first from (each piece stops looking once its records share no more);
    // record(k) is the record of entry k.
    template <typename Record>
    int shared_start(const Part& part, const KeyPrefixPlan& plan, int from, const Record& record) {
        const unsigned char* const first = record(part.lo);
        std::atomic<int> shared{plan.length};
        auto look = [&](int32_t lo, int32_t hi) {
            int most = shared.load(std::memory_order_relaxed);
            for (int32_t k = lo; k <= hi && most > from; ++k) most = shared_key_start(plan, first, record(k), most, from);
            int was = shared.load();
            while (most < was && !shared.compare_exchange_weak(was, most)) {
            }
        };
        over_threads(part, look);
        return shared.load();
    }

    // A part of keyed entries whose images are all alike (as when the images stop short of
    // where its records differ) and whose records share more of the first key than the
    // images skip: imaged again after the bytes they share, and sorted on those images. Its
    // entries are only compared with each other from here on, and images that differ order
    // them as the records do, so every comparison comes out as before: the same order and
    // progress lines. False: the part is untouched.
    template <typename T, typename Order>
    bool sort_after_own_start(T* table, const Part& part, const Order& order) {
        if constexpr (!std::is_same_v<T, Entry>) {
            return false;
        } else {
            if (order.skip_from < 0 || part.size() < own_start_least) return false;
            const uint64_t image = table[part.lo].prefix;
            if (table[middle(part.lo, part.hi)].prefix != image || table[part.hi].prefix != image) return false;
            // All of them: a look at the entries alone, far cheaper than one at the records.
            for (int32_t k = part.lo + 1; k < part.hi; ++k)
                if (table[k].prefix != image) return false;
            auto record = [&](int32_t k) { return decode_(table[k].code); };
            const int shared = shared_start(part, plan_, order.skip_from, record);
            if (shared <= order.skip_from) return false;
            KeyPrefixPlan plan = plan_;
            skip_shared_start(plan, shared);
            if (plan.skip <= order.skip_from) return false;  // the last byte is imaged already
            // The text's image is always ready; a numeral second key in the bits it leaves may
            // need the bytes form, which images every positional numeral.
            for (;;) {
                std::atomic<bool> needs_bytes{false};
                auto refill = [&](int32_t lo, int32_t hi) {
                    for (int32_t k = lo; k <= hi; ++k)
                        if (key_prefix(plan, record(k), &table[k].prefix) != KeyPrefixResult::ready)
                            needs_bytes.store(true, std::memory_order_relaxed);
                };
                over_threads(part, refill);
                if (!needs_bytes.load() || plan.numerals == NumeralImage::bytes) break;
                plan.numerals = NumeralImage::bytes;
            }
            WorkGroup group;
            run(table, part, order_for(plan), group, false);
            if (pool_ != nullptr) pool_->finish(group);
            return true;
        }
    }

    // step(lo, hi) over the entries of part: in pieces on the threads the sort keeps busy
    // when the part is large enough, else at once on this thread.
    template <typename Step>
    void over_threads(const Part& part, const Step& step) {
        if (pool_ == nullptr || most_handed_ == 0 || part.size() < 4 * shared_) {
            step(part.lo, part.hi);
            return;
        }
        pool_->split(part.lo, part.hi, std::max<int32_t>(shared_, part.size() / (most_handed_ + 1)), step);
    }

    // Hands task to a worker while fewer than most_handed_ of this sort's tasks are out
    // (more would only wait or wake threads for little work); false: the caller runs it.
    template <typename Task>
    bool hand_out(WorkGroup& group, Task task) {
        if (pool_ == nullptr || handed_.fetch_add(1) >= most_handed_) {
            handed_.fetch_sub(1);
            return false;
        }
        pool_->submit(group, [this, task] {
            task();
            handed_.fetch_sub(1);
        });
        return true;
    }

    // A degenerate part (finish_part), whose large pieces go to the worker threads.
    template <typename T, typename Order>
    void finish_degenerate(T* table, int32_t lo, int32_t hi, int64_t depth, int64_t levels, Order order,
                           WorkGroup& group) {
        auto hand = [&](int32_t a, int32_t b, int64_t d, int64_t l) {
            if (b - a + 1 < shared_) return false;
            return hand_out(group, [this, table, a, b, d, l, order, &group] { finish_degenerate(table, a, b, d, l, order, group); });
        };
        auto split = [&](int32_t a, int32_t b, int32_t pivot_at, int32_t* i, int32_t* j) {
            partition_part(table, a, b, pivot_at, i, j, order);
        };
        finish_part(sorting_, table, lo, hi, depth, levels, order, hand, split);
    }

    // partition, on all threads when the part is large.
    template <typename T, typename Order>
    void partition_part(T* table, int32_t lo, int32_t hi, int32_t pivot_at, int32_t* i, int32_t* j, Order order) {
        if (pool_ != nullptr && hi - lo + 1 >= shared_partition_least) {
            SharedPartition<T, Order> shared(table, lo, hi, order, *pool_, 2 * pool_->threads());
            if (shared.run(pivot_at, i, j)) return;
        }
        partition(table, lo, hi, pivot_at, i, j, order);
    }

    // The QuickSort of part on table (the codes, or keyed entries): the recursive
    // algorithm with its pending calls held in the heap.
    template <typename T, typename Order>
    void run(T* table, const Part& whole, Order order, WorkGroup& group, bool codes) {
        const int64_t outer_depth = whole.depth - 1;
        FrameStack stack(sorting_.frames_exhausted);
        auto track_depth = [&] { set_depth(sorting_, outer_depth + stack.size); };
        // A part is taken on as a frame, or at once when it is small or degenerate; a large
        // part may go to another thread, and a part of codes that the room allows is keyed.
        auto take_part = [&](int32_t part_lo, int32_t part_hi, int64_t scanned_above) {
            const Part part{part_lo, part_hi, outer_depth + stack.size + 1, scanned_above + (part_hi - part_lo + 1)};
            // A part notes its progress line one depth above its call: below 4 none is written.
            if (pool_ != nullptr && part.depth > 4 && sort_distinct_images(table, part.lo, part.hi)) {
            } else if (bounds_.reached(part.depth, part.scanned)) {
                finish_degenerate(table, part.lo, part.hi, part.depth, degenerate_levels(part.lo, part.hi), order, group);
            } else if (part.size() >= shared_ && hand_out(group, [this, table, part, order, codes, &group] {
                           if (codes ? !sort_keyed(part) : !sort_after_own_start(table, part, order))
                               run(table, part, order, group, codes);
                       })) {
                return;
            } else if (codes && part.size() <= keyed_part_limit_ && sort_keyed(part)) {
            } else if (!codes && sort_after_own_start(table, part, order)) {
            } else if (part.hi - part.lo >= small_part) {
                stack.push(part.lo, part.hi, part.scanned);
                return;
            } else {
                small_quick_sort(sorting_, table, part.lo, part.hi, part.depth, part.scanned, bounds_, order);
            }
            track_depth();
        };
        stack.push(whole.lo, whole.hi, whole.scanned);
        track_depth();
        while (stack.size > 0 && !sorting_.frames_exhausted.load(std::memory_order_relaxed)) {
            SortFrame& frame = stack.frames[stack.size - 1];
            if (frame.stage == 0) {
                int32_t j;
                partition_part(table, frame.lo, frame.hi, middle(frame.lo, frame.hi), &frame.i, &j, order);
                frame.stage = 1;
                if (j > frame.lo) take_part(frame.lo, j, frame.scanned);  // frame may move: nothing reads it after
            } else if (frame.stage == 1) {
                frame.stage = 2;
                if (frame.i < frame.hi) take_part(frame.i, frame.hi, frame.scanned);
            } else {
                int32_t span = frame.hi - frame.lo;
                const int32_t hi = frame.hi;
                --stack.size;
                track_depth();
                if (progress_ != nullptr) progress_->note(hi, outer_depth + stack.size, span);
                else show_progress(sorting_, span, outer_depth + stack.size);
                continue;
            }
            track_depth();
        }
    }

    Sorting& sorting_;
    const Comparator& comparator_;
    Code* codes_;
    Decode decode_;
    const Degeneration& bounds_;
    WorkerPool* pool_;
    KeyedRoom* room_;
    ProgressLines* progress_;
    int32_t shared_;
    int most_handed_;
    std::atomic<int> handed_{0};
    KeyPrefixPlan plan_;
    // The largest part of codes keyed on its own (in one slice of the room).
    int32_t keyed_part_limit_ = 0;
    bool runs_allowed_ = false;  // a chunk of sorted runs may be merged
};

// The threads a chunk of n records is sorted with: several only when the comparisons have
// no effect beyond their result, and the chunk is worth it.
int threads_for(const Comparator& comparator, int32_t n, const WorkerPool& pool) {
    if (n < 2 * shared_part || !compares_are_quiet(comparator)) return 1;
    return pool.threads();
}

// Of those, the ones a chunk of n records keeps busy: one for every records_a_thread
// records; more cost more in handing and waking than they gain.
constexpr int32_t records_a_thread = 8192;
int busy_threads_for(int32_t n, int threads) {
    const int64_t useful = 1 + (int64_t)n / records_a_thread;
    return useful < threads ? (int)useful : threads;
}

template <typename Code, typename Decode>
void sort_table(Sorting& sorting, WorkerPool& run_pool, const Comparator& comparator, Code* codes, Decode decode, int32_t n,
                bool heap, int64_t room) {
    const Degeneration bounds(0, 1, n);
    const int threads = threads_for(comparator, n, run_pool);
    WorkerPool* pool = threads > 1 ? &run_pool : nullptr;
    // Slices for twice the threads: a thread waiting for its part's pieces may take on another part.
    const int64_t most = ((int64_t)n + 1) * (int64_t)sizeof(Keyed<Code>);
    KeyedRoom keyed_room(sorting.sort.area, room < most ? room : most, 2 * threads);
    ProgressLines progress(sorting);
    ChunkSorter<Code, Decode> sorter(sorting, comparator, codes, decode, bounds, pool, &keyed_room, pool ? &progress : nullptr,
                                     shared_part_for(n, threads), busy_threads_for(n, threads));
    if (heap) sorter.heap_sort(n);
    else sorter.sort(Part{1, n, 1, n});
    sorting.sort.depth = 0;  // the outermost call has returned, whichever thread ran a part last
    if (!sorting.frames_exhausted.load(std::memory_order_relaxed)) progress.write();
}

void sort_any(Sorting& sorting, WorkerPool& pool, const Comparator& comparator, const RecordTable& table, int32_t n, bool heap,
              int64_t room) {
    if (table.narrow()) sort_table(sorting, pool, comparator, table.narrow_codes(), NarrowDecode{table}, n, heap, room);
    else sort_table(sorting, pool, comparator, table.addresses(), WideDecode{}, n, heap, room);
}

// The room the sorts may take for a chunk: the store's for its own table, enough for
// keyed entries of the whole chunk for any other.
int64_t room_for(const RecordStore* store, const RecordTable& table, int32_t n) {
    if (store != nullptr && table.slots() == store->table().slots() && store->slots() > 0) return store->sort_room();
    return ((int64_t)n + 1) * (int64_t)sizeof(Keyed<RecordPointer>);
}

}  // namespace

void quick_sort(const Job& job, const Comparator& comparator, ChunkSort& sort, int32_t lo, int32_t hi, const RecordTable& table) {
    if (lo >= hi) return;
    Sorting sorting{sort, job.figures.load_start_percent, job.figures.chunk_percent_span, job.stable()};
    const Degeneration bounds(sort.depth, lo, hi);
    auto run = [&](auto* codes, auto decode) {
        ChunkSorter<std::remove_pointer_t<decltype(codes)>, decltype(decode)> sorter(sorting, comparator, codes, decode, bounds,
                                                                                        nullptr, nullptr);
        sorter.sort(Part{lo, hi, sort.depth + 1, (int64_t)hi - lo + 1});
    };
    if (table.narrow()) run(table.narrow_codes(), NarrowDecode{table});
    else run(table.addresses(), WideDecode{});
}

void heap_sort(const Comparator& comparator, const RecordTable& table, int32_t n) {
    if (table.narrow())
        heap_sort_range(table.narrow_codes(), 1, n, CodeOrder<uint32_t, NarrowDecode>{NarrowDecode{table}, &comparator});
    else heap_sort_range(table.addresses(), 1, n, CodeOrder<RecordPointer, WideDecode>{WideDecode{}, &comparator});
}

Status sort_records(const Job& job, const Comparator& comparator, WorkerPool& pool, const RecordTable& table, int32_t n,
                    ChunkSort& sort) {
    sort.depth = 0;
    sort.progress_mark = 0;
    Sorting sorting{sort, job.figures.load_start_percent, job.figures.chunk_percent_span, job.stable()};
    if (progress_shown()) std::fputs("   ", stderr);
    const bool heap = std::toupper((unsigned char)job.params.method) == 'H';
    if (n < 1) return Status::ok();
    sort_any(sorting, pool, comparator, table, n, heap, room_for(sort.store, table, n));
    if (sorting.frames_exhausted.load(std::memory_order_relaxed)) return Status::stop(4, "Insufficient Memory!\n");
    return Status::ok();
}

Status sort_records(const Job& job, const Comparator& comparator, WorkerPool& pool, const RecordTable& table, int32_t n) {
    ChunkSort sort;
    return sort_records(job, comparator, pool, table, n, sort);
}

}  // namespace morva
