// Reading one large block of a regular file on several threads: each reads its own piece
// of the file straight into its place in the block, so the copies out of the page cache
// and the first touches of fresh memory are shared out.
#pragma once

#include "platform/status.h"

namespace morva {

class WorkerPool;

// Blocks smaller than this are read by read_or_fail on the calling thread.
constexpr int wide_read_least = 4 << 20;

// As read_or_fail (platform/files.h): up to want bytes from the handle's position, fewer
// only at the end of the file, the position left after them; a failed read stops the run
// with read_failure. A handle that is no regular file (a pipe, a terminal) is read
// on the calling thread.
Result<int> read_wide_or_fail(WorkerPool& pool, int handle, void* buffer, int want, const char* name);

}  // namespace morva
