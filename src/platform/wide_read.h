// Reading one large block of a regular file on several threads: each reads its own piece
// of the file straight into its place in the block, so the copies out of the page cache
// and the first touches of fresh memory are shared out.
#pragma once

namespace morva {

class WorkerPool;

// Blocks smaller than this are read by read_or_fail on the calling thread.
constexpr int wide_read_least = 4 << 20;

// As read_or_fail (platform/files.h): up to want bytes from the handle's position, fewer
// only at the end of the file, the position left after them; a failed read ends the run
// with "Unable to read". A handle that is no regular file (a pipe, a terminal) is read
// on the calling thread, as is every block when the pool has one thread.
int read_wide_or_fail(WorkerPool& pool, int handle, void* buffer, int want, const char* name);

}  // namespace morva
