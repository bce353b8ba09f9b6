#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/system_calls.h"

namespace morva {

namespace {

// The directories locked so far, by device and inode: a second open of one of them would
// be a second lock holder and refused, though it is this process.
std::vector<std::pair<dev_t, ino_t>> held;

}  // namespace

bool lock_directory(const std::string& directory) {
    const SystemCalls& sys = system_calls();
    int handle = sys.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (handle < 0) return true;
    struct stat st;
    if (sys.fstat(handle, &st) != 0) {
        sys.close(handle);
        return true;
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
        sys.close(handle);
        return !busy;
    }
    held.emplace_back(st.st_dev, st.st_ino);  // the handle stays open: it holds the lock
    return true;
}

}  // namespace morva
