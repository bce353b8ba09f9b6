/*
 * Holds the table of real system calls and a pointer to the table in use, through which callers
 * reach the system. Small adapters give variadic, overloaded or throwing calls the plain
 * signatures that the table needs. The look-up functions read the same pointer and sort each
 * outcome by errno into found, nothing there, or a stop that ends the run. Replacing the table
 * therefore redirects the look-ups as well as direct callers.
 */
#include "platform/system_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>


namespace morva {

namespace {

// The calls the C library declares with variable arguments, or that C++ wraps.
int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int host_fcntl(int handle, int command, int argument) { return ::fcntl(handle, command, argument); }

int host_getchar() { return std::getchar(); }

int host_getc(FILE* file) { return std::getc(file); }

int host_exec_shell(const char* interpreter, const char* command) {
    // The interpreter is passed twice, as the file to execute and as the child's argv[0]. execl
    // does not search PATH, so it must be a usable path.
    return ::execl(interpreter, interpreter, "-c", command, (char*)nullptr);
}

// Turns the exception std::thread throws on refusal into the false-and-errno convention of the
// other entries.
bool host_start_thread(std::thread* thread, std::function<void()> body) {
    try {
        *thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error& refused) {
        // A zero code becomes EAGAIN, so a failure never reports errno 0.
        errno = refused.code().value() != 0 ? refused.code().value() : EAGAIN;
        return false;
    }
}

time_t host_time(time_t* into) { return std::time(into); }

int host_stat(const char* path, struct stat* status) { return ::stat(path, status); }

int host_lstat(const char* path, struct stat* status) { return ::lstat(path, status); }

int host_fstat(int handle, struct stat* status) { return ::fstat(handle, status); }

int host_statvfs(const char* path, struct statvfs* status) { return ::statvfs(path, status); }

char* host_getenv(const char* name) { return std::getenv(name); }

// getrlimit's resource is an enum in glibc's C++ declaration.
int host_getrlimit(int resource, struct rlimit* limit) { return ::getrlimit((__rlimit_resource_t)resource, limit); }

ssize_t host_copy_file_range(int from, off_t* offset, int to, size_t count) {
    // The null output offset makes the kernel write at to's current position and advance it, so
    // successive calls append one after another.
    return ::copy_file_range(from, offset, to, nullptr, count, 0);
}

// Starts at the host's table, so calls work without any set-up.
const SystemCalls* current = &host_system_calls;

}  // namespace

// In the order of the table's entries.
const SystemCalls host_system_calls = {
    // files by handle and by name
    host_open, ::read, ::write, ::close, ::rename, ::unlink, ::fsync, ::pread, ::lseek, ::ftruncate, host_stat,
    host_lstat, host_fstat, ::fchmod, ::access, host_fcntl, ::poll, ::realpath, ::readlink, ::getcwd, ::flock,
    ::geteuid,
    // directories and file systems
    ::opendir, ::readdir, ::closedir, host_statvfs,
    // text files
    std::fopen, std::fgets, std::fread, host_getc, std::fclose,
    // the console's input
    host_getchar, ::isatty, ::tcgetattr, ::tcsetattr,
    // child processes, threads, the clock
    ::fork, host_exec_shell, ::waitpid, host_start_thread, host_time,
    // memory and processors, modules, the environment
    ::mmap, ::munmap, ::sysconf, ::sched_getaffinity, ::dlopen, ::dlsym, ::dlerror, host_getenv, ::setenv,
    // copies in the kernel
    host_copy_file_range,
    // signals and limits
    ::sigaction, ::pthread_sigmask, ::raise, host_getrlimit,
};

const SystemCalls& system_calls() { return *current; }

namespace {

// Whether a failed look-up's errno means only that the name leads to no file to be had.
bool nothing_there(int error) {
    // Errors outside this list, such as EIO, say nothing about whether the name exists and must
    // stop the run instead of counting as absent.
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

}  // namespace

Result<bool> look_up_status(const char* path, struct stat* status) {
    // The caller may read *status only when the result holds true.
    if (current->stat(path, status) == 0) return true;
    if (nothing_there(errno)) return false;
    // lookup_failure reads errno itself, so no call that could change it may come between the
    // failed look-up and this line.
    return lookup_failure(path);
}

Result<bool> look_up_link_status(const char* path, struct stat* status) {
    // A dangling symbolic link is found here, whereas look_up_status reports nothing there.
    if (current->lstat(path, status) == 0) return true;
    if (nothing_there(errno)) return false;
    return lookup_failure(path);
}

Result<std::string> look_up_real_path(const char* path) {
    // With a null buffer realpath allocates the result, which is freed below by std::free; a
    // replacement table must therefore return malloc'd memory too.
    char* real = current->realpath(path, nullptr);
    if (real != nullptr) {
        std::string found = real;
        std::free(real);
        return found;
    }
    if (nothing_there(errno)) return std::string();
    return lookup_failure(path);
}

Result<DIR*> look_up_directory(const char* path) {
    DIR* directory = current->opendir(path);
    if (directory != nullptr) return directory;
    // A null directory is still an ok Result, so callers must test the pointer as well as the
    // Status.
    if (nothing_there(errno)) return nullptr;
    return lookup_failure(path);
}

Result<bool> look_up_file_system(const char* path, struct statvfs* status) {
    if (current->statvfs(path, status) == 0) return true;
    if (nothing_there(errno)) return false;
    return lookup_failure(path);
}

Status lookup_failure(const char* what) {
    // Saved first, because building the message allocates memory and could change errno.
    const int error = errno;
    return Status::stop(4, "Unable to look up " + std::string(what) + ".  Processing Terminated.\n" + error_text(error));
}

const SystemCalls* replace_system_calls(const SystemCalls* table) {
    const SystemCalls* previous = current;
    // The pointer is plain, not atomic, so swapping it while other threads make calls would be a
    // data race. Passing the returned table back later restores the earlier state.
    current = table != nullptr ? table : &host_system_calls;
    return previous;
}

}  // namespace morva
