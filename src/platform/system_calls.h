// The seam between the program and the operating system: every call the program makes to
// the system, in one table, so that a test can put failing or dying versions in their
// place (tests/fault). Only the modules of platform/ and morva-sort's (pipeline/) include
// this header; the host's table is in use unless replaced. Each entry takes and returns what the system call it
// stands for does (-1 or nullptr with errno set on failure), except where said.
//
// Not in the table: the console's own stream output (printf and fwrite to standard
// output and error, whose failures the program does not act on), the waits between the
// program's threads (futex, the steady clock of a spin, a nap) and ending the process.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "platform/status.h"

namespace morva {

struct SystemCalls {
    // Files by handle and by name.
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int handle, void* buffer, size_t count);
    ssize_t (*write)(int handle, const void* buffer, size_t count);
    int (*close)(int handle);
    int (*rename)(const char* from, const char* to);
    int (*remove)(const char* path);
    int (*sync)(int handle);
    ssize_t (*read_at)(int handle, void* buffer, size_t count, off_t offset);
    off_t (*lseek)(int handle, off_t offset, int whence);
    int (*ftruncate)(int handle, off_t size);
    int (*stat)(const char* path, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);
    int (*fstat)(int handle, struct stat* status);
    int (*fchmod)(int handle, mode_t mode);
    int (*access)(const char* path, int mode);
    int (*fcntl)(int handle, int command, int argument);
    int (*poll)(pollfd* handles, nfds_t count, int timeout);
    char* (*realpath)(const char* path, char* resolved);
    ssize_t (*readlink)(const char* path, char* buffer, size_t size);
    char* (*getcwd)(char* buffer, size_t size);
    int (*flock)(int handle, int operation);
    uid_t (*geteuid)();
    // Directories and file systems.
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* directory);
    int (*closedir)(DIR* directory);
    int (*statvfs)(const char* path, struct statvfs* status);
    // Text files read through the C library (response files, the help file, the memory
    // limits of /sys and /proc).
    FILE* (*fopen)(const char* path, const char* mode);
    char* (*fgets)(char* buffer, int room, FILE* file);
    size_t (*fread)(void* buffer, size_t size, size_t count, FILE* file);
    int (*getc)(FILE* file);
    int (*fclose)(FILE* file);
    // The console's input.
    int (*getchar)();
    int (*isatty)(int handle);
    int (*tcgetattr)(int handle, termios* settings);
    int (*tcsetattr)(int handle, int when, const termios* settings);
    // Child processes: fork, then in the child exec_shell (execl of the interpreter with
    // "-c" and the command; returns only on failure), in the parent waitpid.
    pid_t (*fork)();
    int (*exec_shell)(const char* interpreter, const char* command);
    pid_t (*waitpid)(pid_t child, int* status, int options);
    // Threads: starts body on a thread of its own into *thread; false with errno set when
    // no thread could be started (*thread is then left not joinable).
    bool (*start_thread)(std::thread* thread, std::function<void()> body);
    // The clock in whole seconds.
    time_t (*time)(time_t* into);
    // Memory and processors.
    void* (*mmap)(void* at, size_t length, int protection, int flags, int handle, off_t offset);
    int (*munmap)(void* at, size_t length);
    long (*sysconf)(int name);
    int (*sched_getaffinity)(pid_t process, size_t size, cpu_set_t* set);
    // Loadable modules.
    void* (*dlopen)(const char* path, int flags);
    void* (*dlsym)(void* module, const char* name);
    char* (*dlerror)();
    // The environment.
    char* (*getenv)(const char* name);
    int (*setenv)(const char* name, const char* value, int overwrite);
    // A copy between two files in the kernel (copy_file_range): from at *offset, to at its
    // own position.
    ssize_t (*copy_range)(int from, off_t* offset, int to, size_t count);
    // Signals and limits: the handlers that remove work files on a signal, the thread's
    // signal mask (pthread_sigmask: 0, or the error number), raising a signal again once
    // handled, and the process's limits (the open files a merge may hold).
    int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
    int (*signal_mask)(int how, const sigset_t* set, sigset_t* old);
    int (*raise)(int signal);
    int (*getrlimit)(int resource, struct rlimit* limit);
};

// The host's own calls.
extern const SystemCalls host_system_calls;

// The table in use.
const SystemCalls& system_calls();

// Looking names up: stat, lstat, realpath, opendir and statvfs through the table. Each
// tells one of three things: the name was found (true, the real path, the open directory);
// nothing that can be had is there (false, "", nullptr, errno as the call left it: ENOENT,
// ENOTDIR, EACCES, ELOOP, ENAMETOOLONG); or the look-up failed otherwise (an I/O error, no
// memory), which leaves the run not knowing what the name holds, so a file could be taken
// for missing or for another: then the stop of lookup_failure for path.
Result<bool> look_up_status(const char* path, struct stat* status);
Result<bool> look_up_link_status(const char* path, struct stat* status);
Result<std::string> look_up_real_path(const char* path);
Result<DIR*> look_up_directory(const char* path);  // closed by the caller
Result<bool> look_up_file_system(const char* path, struct statvfs* status);
// The stop for a look-up that failed so: "Unable to look up %s.  Processing Terminated.\n"
// with what (a host path, or "the current directory") and the system's error text for
// errno, on standard error, exit code 4.
Status lookup_failure(const char* what);

// Puts table in place of the calls in use (nullptr: the host's); returns the old one. Made
// before the run starts threads of its own.
const SystemCalls* replace_system_calls(const SystemCalls* table);

}  // namespace morva
