// Records with equal keys in a sorted chunk: into input order for a stable job, down to
// the first of them for a unique one. Neither sort keeps ties in input order, but the
// records' places in the buffers still tell it: a 4-byte slot's code is that place, an
// address is placed by InputOrder (sort/record_store.h).
#pragma once
#include <cstdint>

#include "keys/compare.h"
#include "sort/record_store.h"

namespace morva {

// Puts every run of entries with equal keys among the sorted entries 1..n of table into
// input order; with unique keeps only the first of each run, the kept entries moved down
// to 1... Returns the entries kept.
int32_t settle_equal_keys(const Comparator& comparator, const RecordStore& store, const RecordTable& table, int32_t n, bool unique);

}  // namespace morva
