// Files at host paths that no drive letter or typed name stands for: the pieces, manifests,
// splitters and ranges of a spread sort, named by the driver that runs its steps. The
// calls go through the system table; each fails as the call does (-1 or false, errno set).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace morva {

int host_open_read(const std::string& path);
// A new file (O_EXCL, never through a link), mode 0666 less the umask.
int host_create_new(const std::string& path);
// What the path holds as a file of the job's own (see OwnFile), by lstat.
OwnFile host_own_state(const std::string& path);
int host_remove(const std::string& path);
bool host_rename(const std::string& from, const std::string& to);
bool host_readable(const std::string& path);
// Whether the path is a directory; false with errno set when its status cannot be had.
bool host_is_directory(const std::string& path, bool* directory);
// The regular files of a directory (path/name, names not starting with '.'), in the order
// the directory gives them; false when it cannot be read.
bool host_regular_files(const std::string& directory, std::vector<std::string>* files);
// Copies up to count bytes from offset of from to to's position in the kernel: the bytes
// copied, 0 at from's end, -1 on failure (EXDEV, ENOSYS, EINVAL or EOPNOTSUPP when the
// kernel cannot copy between these files).
ssize_t host_copy_range(int from, int64_t offset, int to, size_t count);
// A second handle on an open file, for writing, with a position of its own (so that threads
// can each fill their part of it); -1 on failure.
int host_open_write_again(int handle);

}  // namespace morva
