/*
 * Wraps the host's system calls so that one chosen call goes wrong, and counts the calls as they
 * pass. parse_fault turns a text into a Fault; install_fault stores it, clears the counts and puts
 * the wrapped table in place. A wrapper then asks springs whether its call is the planned one, and
 * either passes it to the host or carries out the planned action. The plan and marker name are
 * plain data read by whichever thread makes a call, so install_fault belongs before such threads
 * start.
 */
#include "fault_injection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/system_calls.h"

using namespace morva;

namespace {

constexpr int operation_count = (int)FaultOperation::count;

// Call 0 matches nothing, because counts start at 1: no call springs until a fault is installed.
Fault planned{FaultOperation::open, 0, FaultAction::fail};
std::string marker_path;
// Counted on every thread that makes a call (helpers read ahead and write behind).
std::atomic<long> calls[operation_count];
// Set by a short write on one thread, read by the writes of every other.
std::atomic<bool> disk_full{false};
// Calls of the planned operation made before counting began; -1 until then. Set on the
// thread that makes the starting call, read on any that makes the planned one.
std::atomic<long> counted_after{0};

// The wrappers call through this table and not the installed one, which would lead back into the
// wrappers themselves.
const SystemCalls& host = host_system_calls;

// Counts the call; true when it is the one the fault is planned for.
bool springs(FaultOperation operation) {
    // The atomic increment gives each call its own number, so two threads in one operation can't
    // both match the planned call.
    long count = ++calls[(int)operation];
    // The starting call records how many planned calls came before it. For
    // write:20:before@rename:3 with 57 writes made by the third rename, counted_after becomes 57
    // and write 77 springs, as 77 - 57 = 20. If both operations are the same, the starting call
    // gives a difference of 0 and doesn't count.
    if (planned.from_call > 0 && operation == planned.from_operation && count == planned.from_call)
        counted_after = calls[(int)planned.operation].load();
    long before = counted_after;
    if (operation != planned.operation || before < 0 || count - before != planned.call) return false;
    // Made before the kill below, so the marker exists even when the process dies before its call.
    // Using ::open and ::close directly keeps it out of the counts; if it can't be created, the
    // fault still springs.
    if (!marker_path.empty()) {
        int mark = ::open(marker_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (mark >= 0) ::close(mark);
    }
    if (planned.action == FaultAction::die_before) kill(getpid(), SIGKILL);
    return true;
}

// After a call that sprang a fault: dies there when so planned.
template <typename T>
T after(T result) {
    if (planned.action == FaultAction::die_after) kill(getpid(), SIGKILL);
    return result;
}

template <typename T>
T failure(int error) {
    errno = error;
    return (T)-1;
}

// The host's call, unless the fault springs at it: then the failure (failed, with errno
// error) or the death planned.
template <typename T, typename Call>
T faulty_call(FaultOperation operation, T failed, int error, Call call) {
    if (!springs(operation)) return call();
    if (planned.action == FaultAction::fail) {
        errno = error;
        return failed;
    }
    return after(call());
}

int faulty_open(const char* path, int flags, mode_t mode) {
    return faulty_call(FaultOperation::open, -1, EIO, [&] { return host.open(path, flags, mode); });
}

// The cast matters: T is deduced from the failure value alone, so a plain -1 would make it int and
// narrow the byte count the host returns.
ssize_t faulty_read(int handle, void* buffer, size_t count) {
    return faulty_call(FaultOperation::read, (ssize_t)-1, EIO, [&] { return host.read(handle, buffer, count); });
}

// A read at an offset counts as a read.
ssize_t faulty_read_at(int handle, void* buffer, size_t count, off_t offset) {
    return faulty_call(FaultOperation::read, (ssize_t)-1, EIO,
                       [&] { return host.read_at(handle, buffer, count, offset); });
}

// Doesn't use faulty_call, because a write can also be cut short and can fail after the fault has
// sprung. A plain fail hits one write and later ones reach the host; a short write sets disk_full,
// which stops later writes whatever their handle.
ssize_t faulty_write(int handle, const void* buffer, size_t count) {
    if (!springs(FaultOperation::write)) {
        if (disk_full) return failure<ssize_t>(ENOSPC);
        return host.write(handle, buffer, count);
    }
    switch (planned.action) {
        case FaultAction::fail: return failure<ssize_t>(ENOSPC);
        case FaultAction::short_write:
            disk_full = true;
            // Half of 0 or 1 byte is nothing, so such a write fails outright. A write of 7 bytes
            // passes 3 on.
            if (count / 2 == 0) return failure<ssize_t>(ENOSPC);
            return host.write(handle, buffer, count / 2);
        default: return after(host.write(handle, buffer, count));
    }
}

// The handle is closed even when a failure is planned, so the caller must not close it again after
// EIO. errno is set after the host's close, which could otherwise overwrite it.
int faulty_close(int handle) {
    if (!springs(FaultOperation::close)) return host.close(handle);
    int result = host.close(handle);
    if (planned.action == FaultAction::fail) return failure<int>(EIO);
    return after(result);
}

int faulty_rename(const char* from, const char* to) {
    return faulty_call(FaultOperation::rename, -1, EIO, [&] { return host.rename(from, to); });
}

int faulty_remove(const char* path) {
    return faulty_call(FaultOperation::remove, -1, EIO, [&] { return host.remove(path); });
}

int faulty_sync(int handle) {
    return faulty_call(FaultOperation::sync, -1, EIO, [&] { return host.sync(handle); });
}

off_t faulty_lseek(int handle, off_t offset, int whence) {
    return faulty_call(FaultOperation::lseek, (off_t)-1, EIO, [&] { return host.lseek(handle, offset, whence); });
}

int faulty_ftruncate(int handle, off_t size) {
    return faulty_call(FaultOperation::ftruncate, -1, EIO, [&] { return host.ftruncate(handle, size); });
}

int faulty_stat(const char* path, struct stat* status) {
    return faulty_call(FaultOperation::stat, -1, EIO, [&] { return host.stat(path, status); });
}

int faulty_lstat(const char* path, struct stat* status) {
    return faulty_call(FaultOperation::lstat, -1, EIO, [&] { return host.lstat(path, status); });
}

int faulty_fstat(int handle, struct stat* status) {
    return faulty_call(FaultOperation::fstat, -1, EIO, [&] { return host.fstat(handle, status); });
}

int faulty_fchmod(int handle, mode_t mode) {
    return faulty_call(FaultOperation::fchmod, -1, EIO, [&] { return host.fchmod(handle, mode); });
}

int faulty_access(const char* path, int mode) {
    return faulty_call(FaultOperation::access, -1, EIO, [&] { return host.access(path, mode); });
}

int faulty_fcntl(int handle, int command, int argument) {
    return faulty_call(FaultOperation::fcntl, -1, EIO, [&] { return host.fcntl(handle, command, argument); });
}

int faulty_poll(pollfd* handles, nfds_t count, int timeout) {
    return faulty_call(FaultOperation::poll, -1, EIO, [&] { return host.poll(handles, count, timeout); });
}

char* faulty_realpath(const char* path, char* resolved) {
    return faulty_call(FaultOperation::realpath, (char*)nullptr, EIO, [&] { return host.realpath(path, resolved); });
}

ssize_t faulty_readlink(const char* path, char* buffer, size_t size) {
    return faulty_call(FaultOperation::readlink, (ssize_t)-1, EIO, [&] { return host.readlink(path, buffer, size); });
}

char* faulty_getcwd(char* buffer, size_t size) {
    return faulty_call(FaultOperation::getcwd, (char*)nullptr, EIO, [&] { return host.getcwd(buffer, size); });
}

int faulty_flock(int handle, int operation) {
    return faulty_call(FaultOperation::flock, -1, EIO, [&] { return host.flock(handle, operation); });
}

DIR* faulty_opendir(const char* path) {
    return faulty_call(FaultOperation::opendir, (DIR*)nullptr, EIO, [&] { return host.opendir(path); });
}

int faulty_statvfs(const char* path, struct statvfs* status) {
    return faulty_call(FaultOperation::statvfs, -1, EIO, [&] { return host.statvfs(path, status); });
}

FILE* faulty_fopen(const char* path, const char* mode) {
    return faulty_call(FaultOperation::fopen, (FILE*)nullptr, EIO, [&] { return host.fopen(path, mode); });
}

// The child gets a copy of the plan and counts, and goes on counting by itself. With die_after,
// the host's fork returns in both processes and each kills itself, since getpid is asked in each.
pid_t faulty_fork() {
    return faulty_call(FaultOperation::fork, (pid_t)-1, EAGAIN, [&] { return host.fork(); });
}

bool faulty_start_thread(std::thread* thread, std::function<void()> body) {
    return faulty_call(FaultOperation::thread, false, EAGAIN,
                       [&] { return host.start_thread(thread, std::move(body)); });
}

time_t faulty_time(time_t* into) {
    return faulty_call(FaultOperation::time, (time_t)-1, EIO, [&] { return host.time(into); });
}

// A failed mmap returns MAP_FAILED, not null, so callers must be given that value.
void* faulty_mmap(void* at, size_t length, int protection, int flags, int handle, off_t offset) {
    return faulty_call(FaultOperation::mmap, MAP_FAILED, ENOMEM,
                       [&] { return host.mmap(at, length, protection, flags, handle, offset); });
}

void* faulty_dlopen(const char* path, int flags) {
    return faulty_call(FaultOperation::dlopen, (void*)nullptr, EIO, [&] { return host.dlopen(path, flags); });
}

ssize_t faulty_copy_range(int from, off_t* offset, int to, size_t count) {
    return faulty_call(FaultOperation::copy_range, (ssize_t)-1, ENOSPC, [&] { return host.copy_range(from, offset, to, count); });
}

int faulty_sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    return faulty_call(FaultOperation::sigaction, -1, EINVAL, [&] { return host.sigaction(signal, action, old); });
}

int faulty_getrlimit(int resource, struct rlimit* limit) {
    return faulty_call(FaultOperation::getrlimit, -1, EINVAL, [&] { return host.getrlimit(resource, limit); });
}

// Starts from a copy of the host's table, so an entry without a wrapper keeps the host's call. A
// new wrapper must be entered here too, or it is not reached.
SystemCalls faulty_calls() {
    SystemCalls table = host;
    table.open = faulty_open;
    table.read = faulty_read;
    table.write = faulty_write;
    table.close = faulty_close;
    table.rename = faulty_rename;
    table.remove = faulty_remove;
    table.sync = faulty_sync;
    table.read_at = faulty_read_at;
    table.lseek = faulty_lseek;
    table.ftruncate = faulty_ftruncate;
    table.stat = faulty_stat;
    table.lstat = faulty_lstat;
    table.fstat = faulty_fstat;
    table.fchmod = faulty_fchmod;
    table.access = faulty_access;
    table.fcntl = faulty_fcntl;
    table.poll = faulty_poll;
    table.realpath = faulty_realpath;
    table.readlink = faulty_readlink;
    table.getcwd = faulty_getcwd;
    table.flock = faulty_flock;
    table.opendir = faulty_opendir;
    table.statvfs = faulty_statvfs;
    table.fopen = faulty_fopen;
    table.fork = faulty_fork;
    table.start_thread = faulty_start_thread;
    table.time = faulty_time;
    table.mmap = faulty_mmap;
    table.dlopen = faulty_dlopen;
    table.copy_range = faulty_copy_range;
    table.sigaction = faulty_sigaction;
    table.getrlimit = faulty_getrlimit;
    return table;
}

SystemCalls faulty_table;  // made as a fault is installed

// find_name casts a position in this list to the enum, so the order must be that of
// FaultOperation. The check below compares lengths and wouldn't notice two names swapped.
const char* const operation_names[] = {
    "open",  "read",     "write",    "close",  "rename",  "remove",  "sync",   "lseek", "ftruncate", "stat",
    "lstat", "fstat",    "fchmod",   "access", "fcntl",   "poll",    "realpath", "readlink", "getcwd", "flock",
    "opendir", "statvfs", "fopen",   "fork",   "thread",  "time",    "mmap",   "dlopen", "copy_range", "sigaction", "getrlimit"};
static_assert(sizeof operation_names / sizeof operation_names[0] == (size_t)operation_count,
              "a name for every operation");
const char* const action_names[] = {"fail", "short", "before", "after"};

template <typename T, size_t N>
bool find_name(const std::string& text, const char* const (&names)[N], T* found) {
    for (size_t k = 0; k < N; ++k)
        if (text == names[k]) {
            *found = (T)k;
            return true;
        }
    return false;
}

}  // namespace

namespace {

// "operation:count" into its parts; rest: what follows the count's ':' (or nothing).
bool parse_call(const std::string& text, FaultOperation* operation, long* call, std::string* rest) {
    size_t first = text.find(':');
    if (first == std::string::npos) return false;
    // With rest, a second ':' is required and ends the count. Without it the count runs to the end
    // of the text, so a further ':' is refused as a non-digit.
    size_t second = rest != nullptr ? text.find(':', first + 1) : text.size();
    if (second == std::string::npos) return false;
    std::string count = text.substr(first + 1, second - first - 1);
    // Nine digits, at most 999999999, fit even a 32-bit long, so stol can't throw. Signs and
    // spaces are refused here, zero by the last test.
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    *call = std::stol(count);
    if (rest != nullptr) *rest = text.substr(second + 1);
    return *call > 0 && find_name(text.substr(0, first), operation_names, operation);
}

}  // namespace

// Reads the part after '@' first. write:20:before@rename:3 gives from_operation rename and
// from_call 3, then operation write, call 20 and action die_before. On false, *fault may be partly
// filled.
bool parse_fault(const std::string& text, Fault* fault) {
    *fault = Fault{FaultOperation::open, 0, FaultAction::fail};
    size_t at = text.find('@');
    if (at != std::string::npos && !parse_call(text.substr(at + 1), &fault->from_operation, &fault->from_call, nullptr))
        return false;
    std::string action;
    // Without '@', at is npos and substr takes the whole text.
    return parse_call(text.substr(0, at), &fault->operation, &fault->call, &action) &&
           find_name(action, action_names, &fault->action) &&
           (fault->action != FaultAction::short_write || fault->operation == FaultOperation::write);
}

void install_fault(const Fault& fault, const std::string& marker) {
    planned = fault;
    marker_path = marker;
    for (std::atomic<long>& count : calls) count = 0;
    counted_after = fault.from_call > 0 ? -1 : 0;
    disk_full = false;
    faulty_table = faulty_calls();
    // Comes last, so that the first call through the wrappers finds the plan and the cleared
    // counts in place.
    replace_system_calls(&faulty_table);
}

// The counts stay as they are, so fault_calls still answers afterwards, until the next
// install_fault clears them.
void remove_fault() { replace_system_calls(nullptr); }

long fault_calls(FaultOperation operation) { return calls[(int)operation]; }
