/*
 * Thin wrappers turn host paths into C strings and pass them through the replaceable call table,
 * so a test's table reaches these functions too. Handles returned here belong to the caller, since
 * nothing in this code closes them. The path checks differ in how they treat symbolic links: the
 * ownership check looks at the link itself, while the directory check and the listing follow it.
 */
#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/system_calls.h"

namespace morva {

int host_open_read(const std::string& path) {
    return system_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
}

int host_create_new(const std::string& path) {
    return system_calls().open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
}

OwnFile host_own_state(const std::string& path) {
    struct stat st;
    if (system_calls().lstat(path.c_str(), &st) != 0) return OwnFile::missing;
    // A symbolic link is refused even when it leads to a file the user owns, because lstat reports
    // the link's own type.
    if (!S_ISREG(st.st_mode) || st.st_uid != system_calls().geteuid()) return OwnFile::refused;
    return OwnFile::own;
}

int host_remove(const std::string& path) { return system_calls().remove(path.c_str()); }

bool host_rename(const std::string& from, const std::string& to) {
    return system_calls().rename(from.c_str(), to.c_str()) == 0;
}

bool host_readable(const std::string& path) { return system_calls().access(path.c_str(), R_OK) == 0; }

bool host_is_directory(const std::string& path, bool* directory) {
    struct stat st;
    if (system_calls().stat(path.c_str(), &st) != 0) return false;
    *directory = S_ISDIR(st.st_mode);
    return true;
}

bool host_regular_files(const std::string& directory, std::vector<std::string>* files) {
    const SystemCalls& calls = system_calls();
    DIR* dir = calls.opendir(directory.c_str());
    if (dir == nullptr) return false;
    while (dirent* entry = calls.readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // Entries are appended, so names already in the vector stay. A directory "/w" holding "a"
        // yields "/w/a".
        std::string path = directory + "/" + entry->d_name;
        struct stat st;
        if (calls.stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(path);
    }
    calls.closedir(dir);
    return true;
}

int host_open_write_again(int handle) {
    // Opening the /proc entry makes a new open file description; dup would share the first
    // handle's offset.
    const std::string path = "/proc/self/fd/" + std::to_string(handle);
    return system_calls().open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
}

ssize_t host_copy_range(int from, int64_t offset, int to, size_t count) {
    // The kernel advances this local copy, leaving the caller's offset and from's own position
    // unchanged.
    off_t at = (off_t)offset;
    return system_calls().copy_range(from, &at, to, count);
}

}  // namespace morva
