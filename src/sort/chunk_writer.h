// Sorting a loaded chunk and writing it, with its progress line, to the output, the
// console or a work file (as one string). Files receive large writes through a staging
// buffer, which is the free tail of the pointer table when that is large enough.
#pragma once
#include <cstdint>

#include "disk/file_layer.h"
#include "keys/compare.h"
#include "platform/status.h"
#include "sort/in_memory_sort.h"
#include "sort/record_loader.h"
#include "sort/record_store.h"

namespace morva {

class WorkerPool;
struct Job;

// The pool's threads sort the chunk and gather a large one's records into blocks while
// the caller writes them. channel -1: the user output routine. name: the file reported in "written to %s.".
// device: the drive a failed write names (the output's, or work_drive_text for a string).
// The loader gives the lines' lengths and the store whose free table tail stages writes.
// Returns the records written: all n, or for a unique job the first of each equal run.
Result<int32_t> sort_and_write_chunk(Job& job, const Comparator& comparator, WorkerPool& pool, ChunkSort& sort,
                                     const RecordLoader& loader, const RecordTable& table, int32_t n, int channel, const char* name,
                                     const char* device = output_drive_text);

// Each line record's text (up to its NUL) and CR LF. area: where a large chunk's batches
// are gathered.
Status write_lines(const Job& job, WorkerPool& pool, ChunkWorkArea& area, const RecordLoader& loader, const RecordTable& table, int32_t n,
                   int channel, int max_record_length, const char* device = output_drive_text);

// Each record's record_length bytes.
Status write_fixed_records(WorkerPool& pool, ChunkWorkArea& area, const RecordStore& store, const RecordTable& table, int32_t n,
                           int channel, int record_length, const char* device = output_drive_text);

}  // namespace morva
