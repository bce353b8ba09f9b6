// The QuickSort's partition of one large part on several threads, with exactly the result
// of the one-thread loop (the same swaps, the same final i and j), so the order of equal
// records does not change.
//
// The loop's left scan stops at each entry that does not sort before the pivot, its right
// scan at each entry the pivot does not sort before, and until the scans cross they meet
// only entries as the part held them. So the m-th swap exchanges the m-th left stop l(m),
// counted from lo, with the m-th right stop r(m), counted from hi, for every m up to the
// last one, M, with l(m) <= r(m). Then i = l(M) + 1 and j = r(M) - 1; unless j < i already,
// the scans go on once more and end at min(l(M+1), r(M)) and max(r(M+1), l(M)). The stops
// are marked in two bitmaps by all threads, M is found from their counts, and the swaps are
// shared out by m. This holds for an order that is consistent, as every order the sort runs
// on several threads is.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/worker_pool.h"

namespace morva {

// Parts smaller than this are partitioned by one thread: below it the marking and handing
// cost more than they save.
constexpr int32_t shared_partition_least = 1 << 20;

template <typename Entry, typename Order>
class SharedPartition {
public:
    SharedPartition(Entry* table, int32_t lo, int32_t hi, Order order, WorkerPool& pool, int pieces)
        : table_(table), lo_(lo), n_((int64_t)hi - lo + 1), order_(order), pool_(pool) {
        words_ = (n_ + 63) / 64;
        if (pieces < 1) pieces = 1;
        block_words_ = (words_ + pieces - 1) / pieces;
        blocks_ = (int32_t)((words_ + block_words_ - 1) / block_words_);
        left_.assign((size_t)words_, 0);
        right_.assign((size_t)words_, 0);
        left_count_.assign((size_t)blocks_, 0);
        right_count_.assign((size_t)blocks_, 0);
    }

    // Partitions around the entry at pivot_at; false (the part untouched) in the case a
    // consistent order never gives, where the caller partitions it the usual way.
    bool run(int32_t pivot_at, int32_t* i_out, int32_t* j_out) {
        const Entry pivot = table_[pivot_at];
        pool_.split(0, blocks_ - 1, 1, [&](int32_t a, int32_t b) {
            for (int32_t block = a; block <= b; ++block) mark(block, pivot);
        });
        left_before_.assign((size_t)blocks_ + 1, 0);
        right_after_.assign((size_t)blocks_ + 1, 0);
        for (int32_t b = 0; b < blocks_; ++b) left_before_[(size_t)b + 1] = left_before_[(size_t)b] + left_count_[(size_t)b];
        for (int32_t b = blocks_ - 1; b >= 0; --b)
            right_after_[(size_t)b] = right_after_[(size_t)b + 1] + right_count_[(size_t)b];
        // M: the last m whose left stop lies at or before its right stop.
        int64_t low = 0, high = left_before_[(size_t)blocks_] < right_after_[0] ? left_before_[(size_t)blocks_] : right_after_[0];
        while (low < high) {
            const int64_t m = low + (high - low + 1) / 2;
            if (left_stop(m) <= right_stop(m)) low = m;
            else high = m - 1;
        }
        const int64_t swaps = low;
        if (swaps == 0) return false;
        const int64_t share = (swaps + blocks_ - 1) / blocks_;
        pool_.split(0, blocks_ - 1, 1, [&](int32_t a, int32_t b) {
            for (int32_t piece = a; piece <= b; ++piece) {
                const int64_t first = 1 + (int64_t)piece * share;
                const int64_t last = first + share - 1 < swaps ? first + share - 1 : swaps;
                if (first > last) continue;
                int64_t l = left_stop(first), r = right_stop(first);
                for (int64_t m = first;; ++m) {
                    Entry swap = table_[lo_ + l];
                    table_[lo_ + l] = table_[lo_ + r];
                    table_[lo_ + r] = swap;
                    if (m == last) break;
                    l = next_left(l);
                    r = previous_right(r);
                }
            }
        });
        const int64_t l = left_stop(swaps), r = right_stop(swaps);
        int64_t i = l + 1, j = r - 1;
        if (j >= i) {
            const int64_t next = next_left(l);
            const int64_t previous = previous_right(r);
            i = next < r ? next : r;
            j = previous > l ? previous : l;
        }
        *i_out = (int32_t)(lo_ + i);
        *j_out = (int32_t)(lo_ + j);
        return true;
    }

private:
    void mark(int32_t block, const Entry& pivot) {
        const int64_t first_word = (int64_t)block * block_words_;
        const int64_t end_word = first_word + block_words_ < words_ ? first_word + block_words_ : words_;
        int64_t lefts = 0, rights = 0;
        for (int64_t w = first_word; w < end_word; ++w) {
            uint64_t left = 0, right = 0;
            const int64_t base = w * 64;
            const int bits = n_ - base < 64 ? (int)(n_ - base) : 64;
            for (int k = 0; k < bits; ++k) {
                const Entry& x = table_[lo_ + base + k];
                left |= (uint64_t)!order_(x, pivot) << k;
                right |= (uint64_t)!order_(pivot, x) << k;
            }
            left_[(size_t)w] = left;
            right_[(size_t)w] = right;
            lefts += __builtin_popcountll(left);
            rights += __builtin_popcountll(right);
        }
        left_count_[(size_t)block] = lefts;
        right_count_[(size_t)block] = rights;
    }

    static int select_in_word(uint64_t word, int64_t rank) {  // the rank-th set bit, from 1
        for (; rank > 1; --rank) word &= word - 1;
        return __builtin_ctzll(word);
    }

    // The position (from lo) of the m-th left stop, counted from lo (m from 1).
    int64_t left_stop(int64_t m) const {
        int32_t block = 0;
        while (left_before_[(size_t)block + 1] < m) ++block;
        int64_t rank = m - left_before_[(size_t)block];
        for (int64_t w = (int64_t)block * block_words_;; ++w) {
            const int64_t count = __builtin_popcountll(left_[(size_t)w]);
            if (rank <= count) return w * 64 + select_in_word(left_[(size_t)w], rank);
            rank -= count;
        }
    }

    // The position (from lo) of the m-th right stop, counted from hi (m from 1).
    int64_t right_stop(int64_t m) const {
        int32_t block = blocks_ - 1;
        while (right_after_[(size_t)block] < m) --block;
        int64_t rank = m - right_after_[(size_t)block + 1];
        const int64_t first_word = (int64_t)block * block_words_;
        const int64_t end_word = first_word + block_words_ < words_ ? first_word + block_words_ : words_;
        for (int64_t w = end_word - 1;; --w) {
            const int64_t count = __builtin_popcountll(right_[(size_t)w]);
            if (rank <= count) return w * 64 + select_in_word(right_[(size_t)w], count - rank + 1);
            rank -= count;
        }
    }

    // The first left stop after position p, or n when there is none.
    int64_t next_left(int64_t p) const {
        int64_t w = (p + 1) / 64;
        if (w >= words_) return n_;
        uint64_t word = left_[(size_t)w] & (~uint64_t(0) << ((p + 1) % 64));
        while (word == 0) {
            if (++w >= words_) return n_;
            word = left_[(size_t)w];
        }
        return w * 64 + __builtin_ctzll(word);
    }

    // The last right stop before position p, or -1 when there is none.
    int64_t previous_right(int64_t p) const {
        if (p <= 0) return -1;
        int64_t w = (p - 1) / 64;
        const int bit = (int)((p - 1) % 64);
        uint64_t word = right_[(size_t)w] & (bit == 63 ? ~uint64_t(0) : ((uint64_t(1) << (bit + 1)) - 1));
        while (word == 0) {
            if (--w < 0) return -1;
            word = right_[(size_t)w];
        }
        return w * 64 + 63 - __builtin_clzll(word);
    }

    Entry* table_;
    int64_t lo_, n_;
    Order order_;
    WorkerPool& pool_;
    int64_t words_ = 0, block_words_ = 0;
    int32_t blocks_ = 0;
    std::vector<uint64_t> left_, right_;
    std::vector<int64_t> left_count_, right_count_, left_before_, right_after_;
};

}  // namespace morva
