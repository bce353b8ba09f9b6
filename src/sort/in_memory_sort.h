// Putting a loaded chunk into output order by moving entries 1..n of the record pointer
// table; records are ordered only through the comparator handed in.
#pragma once
#include <cstdint>

#include "keys/compare.h"
#include "platform/status.h"
#include "sort/chunk_work_area.h"
#include "sort/record_store.h"

namespace morva {

class WorkerPool;
struct Job;

// One sort of a chunk: what it is handed beside the job and the comparator, and what it
// keeps while it runs (a compare routine of the site may look at the depth).
struct ChunkSort {
    // The store whose table is sorted: its spare room takes the keyed entries. Any other
    // table (nullptr) gets room for keyed entries of the whole chunk.
    const RecordStore* store = nullptr;
    // On by default; tests turn it off to compare both ways: a chunk of a few sorted runs
    // is merged (see sort_records).
    bool sorted_runs = true;
    int16_t depth = 0;          // QuickSort nesting depth; 0 outside a sort
    int16_t progress_mark = 0;  // percent of the chunk, for the QuickSort's progress lines
    // The keyed entries' pages, kept from chunk to chunk (and lent to the chunk's writer).
    ChunkWorkArea area;

    ChunkSort() = default;
    ChunkSort(const ChunkSort&) = delete;
    ChunkSort& operator=(const ChunkSort&) = delete;
};

// HeapSort when the job's method is 'H' (either case), else QuickSort. Writes three blanks
// to standard error first. When the first key has prefix images (keys/key_prefix.h) the
// sort runs on keyed records: the same comparisons with the same results, most of them
// decided without touching the records.
// The store's own table (the chunk sort's) is sorted within the store's sort_room; several threads sort parts
// of it at once on the pool's threads and the comparisons have no effect beyond their
// result, with the permutation and the progress lines of one thread. A keyed chunk made
// of at most 64 ascending or strictly descending runs, whose keys are all distinct (or
// a --stable or --unique job's), is merged instead, when the comparisons have no effect
// beyond their result: the same permutation (a stable job's once its equal keys are in
// input order) and the progress lines the QuickSort writes for it.
// Memory for the pending parts that runs out stops the run ("Insufficient Memory!").
// The job gives the method, whether it is stable and the figures of the progress lines.
Status sort_records(const Job& job, const Comparator& comparator, WorkerPool& pool, const RecordTable& table, int32_t n,
                    ChunkSort& sort);
// The same with a chunk sort of its own, for a table not in a store.
Status sort_records(const Job& job, const Comparator& comparator, WorkerPool& pool, const RecordTable& table, int32_t n);

// Sorts entries lo..hi with the middle record as pivot, writing "\r%3d%%" progress lines
// for large partitions near the top. The pending ranges are held in the heap, in the
// order the recursive algorithm visits them, so no input can exhaust the stack. A part on
// which the middle pivot degenerates is finished in O(n log n) by random pivots and the
// HeapSort; only its order of ties differs, never the progress lines.
void quick_sort(const Job& job, const Comparator& comparator, ChunkSort& sort, int32_t lo, int32_t hi, const RecordTable& table);

// Sorts entries 1..n.
void heap_sort(const Comparator& comparator, const RecordTable& table, int32_t n);

}  // namespace morva
