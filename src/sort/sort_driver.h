// The sort phase of a sort job: the memory plan, loading chunks, sorting and writing them.
#pragma once

namespace morva {

class WorkerPool;

// The run's pool loads, sorts and writes each chunk.
// 0: the whole input was sorted in memory and the output is complete.
// 1: strings were written to level-1 work files and the job was saved with mode 'M'.
int run_sort(WorkerPool& pool);

}  // namespace morva
