// A table already made of a few ascending or descending runs (sorted data with newer sorted
// data appended, data in reverse) is put in order by merging its runs, in O(n log k) for k
// runs, instead of partitioning it again and again.
//
// compare(a, b) of two entries is below 0 when a sorts first, 0 for equal keys, above 0
// when b sorts first; it must order the entries consistently.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morva {

// Entries lo..hi of a table, in order when read from lo up (ascending) or from hi down
// (descending).
struct SortedRun {
    int32_t lo, hi;
    bool descending;
};

enum class RunsFound : uint8_t {
    found,     // the runs cover the table
    ties,      // two neighbours have equal keys, and ties are not allowed
    too_many,  // more runs than the most allowed
};

// Cuts entries lo..hi of table into the fewest maximal runs, left to right: each run is
// ascending (each entry after the one before it, or equal to it when ties_allowed) or, when
// its first two entries fall, strictly descending (so that read from its end it keeps equal
// keys in input order: it holds none). A run of one entry is ascending. Gives up as soon as
// the runs number more than most, or (ties not allowed) at the first two neighbours with
// equal keys. An empty table is no runs.
template <typename Entry, typename Compare>
RunsFound find_sorted_runs(const Entry* table, int32_t lo, int32_t hi, bool ties_allowed, int most,
                           const Compare& compare, std::vector<SortedRun>* runs) {
    runs->clear();
    int32_t start = lo;
    while (start <= hi) {
        if ((int)runs->size() == most) return RunsFound::too_many;
        int32_t end = start;
        bool descending = false;
        if (start < hi) {
            const int first = compare(table[start], table[start + 1]);
            if (first == 0 && !ties_allowed) return RunsFound::ties;
            descending = first > 0;
            end = start + 1;
            if (descending) {
                for (; end < hi; ++end) {
                    const int next = compare(table[end], table[end + 1]);
                    if (next < 0) break;
                    if (next == 0) {
                        if (!ties_allowed) return RunsFound::ties;
                        break;
                    }
                }
            } else {
                for (; end < hi; ++end) {
                    const int next = compare(table[end], table[end + 1]);
                    if (next > 0) break;
                    if (next == 0 && !ties_allowed) return RunsFound::ties;
                }
            }
        }
        runs->push_back(SortedRun{start, end, descending});
        start = end + 1;
    }
    return RunsFound::found;
}

// Merges the runs (as find_sorted_runs gives them, in table order) into key order, equal
// keys in table order, handing the index of each entry to take(k) in turn (once taken, an
// entry is not read again); take returns false to stop the merge, which then returns false.
template <typename Entry, typename Compare, typename Take>
bool merge_sorted_runs(const Entry* table, const std::vector<SortedRun>& runs, const Compare& compare,
                       const Take& take) {
    // A cursor per run: the next entry and the last, stepping by +1 or -1.
    struct Cursor {
        int32_t at, last, step, run;
    };
    std::vector<Cursor> heap;
    heap.reserve(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        const SortedRun& run = runs[r];
        if (run.descending) heap.push_back(Cursor{run.hi, run.lo, -1, (int32_t)r});
        else heap.push_back(Cursor{run.lo, run.hi, 1, (int32_t)r});
    }
    if (heap.size() == 1) {
        const Cursor& only = heap[0];
        for (int32_t k = only.at;; k += only.step) {
            if (!take(k)) return false;
            if (k == only.last) return true;
        }
    }
    if (heap.size() == 2) {
        Cursor a = heap[0], b = heap[1];  // a comes first in the table: it wins ties
        for (;;) {
            if (compare(table[b.at], table[a.at]) < 0) {
                if (!take(b.at)) return false;
                if (b.at == b.last) break;
                b.at += b.step;
            } else {
                if (!take(a.at)) return false;
                if (a.at == a.last) {
                    a = b;
                    break;
                }
                a.at += a.step;
            }
        }
        for (int32_t k = a.at;; k += a.step) {
            if (!take(k)) return false;
            if (k == a.last) return true;
        }
    }
    // A heap of the cursors, the lowest head on top; equal heads by run, so ties keep table order.
    auto before = [&](const Cursor& x, const Cursor& y) {
        const int c = compare(table[x.at], table[y.at]);
        return c < 0 || (c == 0 && x.run < y.run);
    };
    auto sift_down = [&](size_t h) {
        const size_t size = heap.size();
        const Cursor x = heap[h];
        for (;;) {
            size_t child = 2 * h + 1;
            if (child >= size) break;
            if (child + 1 < size && before(heap[child + 1], heap[child])) ++child;
            if (!before(heap[child], x)) break;
            heap[h] = heap[child];
            h = child;
        }
        heap[h] = x;
    };
    for (size_t h = heap.size() / 2; h-- > 0;) sift_down(h);
    while (!heap.empty()) {
        Cursor& top = heap[0];
        if (!take(top.at)) return false;
        if (top.at == top.last) {
            heap[0] = heap.back();
            heap.pop_back();
            if (heap.empty()) break;
        } else {
            top.at += top.step;
        }
        sift_down(0);
    }
    return true;
}

}  // namespace morva
