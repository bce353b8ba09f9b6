#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/system_calls.h"

namespace morva {

namespace {

// The directories locked so far, by device and inode: a second open of one of them would
// be a second lock holder and refused, though it is this process.
std::vector<std::pair<dev_t, ino_t>> held;

// A lock that failed for another reason than that the directory cannot be had or takes no
// locks (an I/O error): a second job might share the directory unseen, so the run stops.
Status lock_failure(const std::string& directory) {
    const std::string text = error_text();
    return Status::stop(4, "Unable to lock " + directory + ".  Processing Terminated.\n" + text);
}

}  // namespace

Result<bool> lock_directory(const std::string& directory) {
    const SystemCalls& sys = system_calls();
    int handle = sys.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (handle < 0 && (errno == ENOENT || errno == ENOTDIR || errno == EACCES)) return true;
    if (handle < 0) return lock_failure(directory);
    struct stat st;
    if (sys.fstat(handle, &st) != 0) {
        const Status failed = lock_failure(directory);
        sys.close(handle);
        return failed;
    }
    for (const auto& [device, inode] : held) {
        if (device == st.st_dev && inode == st.st_ino) {
            sys.close(handle);
            return true;
        }
    }
    int result;
    do result = sys.flock(handle, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        bool busy = errno == EWOULDBLOCK;
        if (!busy && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
            const Status failed = lock_failure(directory);
            sys.close(handle);
            return failed;
        }
        sys.close(handle);
        return !busy;
    }
    held.emplace_back(st.st_dev, st.st_ino);  // the handle stays open: it holds the lock
    return true;
}

}  // namespace morva
