// The sort phase of a sort job: the memory plan, loading chunks, sorting and writing them.
#pragma once

#include "platform/status.h"

namespace morva {

class WorkerPool;
struct Job;

// The run's pool loads, sorts and writes each chunk.
// 0: the whole input was sorted in memory and the output is complete.
// 1: strings were written to level-1 work files and the job was saved with mode 'M'.
// Or the Status that stopped the sort.
Result<int> run_sort(Job& job, WorkerPool& pool);

}  // namespace morva
