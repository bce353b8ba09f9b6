#include "fault_injection.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/files.h"

using namespace morva;

namespace {

Fault planned{FaultOperation::open, 0, FaultAction::fail};
std::string marker_path;
// Counted on every thread that makes a file call (helpers read ahead and write behind).
std::atomic<long> calls[7];
// Set by a short write on one thread, read by the writes of every other.
std::atomic<bool> disk_full{false};
// Calls of the planned operation made before counting began; -1 until then. Set on the
// thread that makes the starting call, read on any that makes the planned one.
std::atomic<long> counted_after{0};

// Counts the call; true when it is the one the fault is planned for.
bool springs(FaultOperation operation) {
    long count = ++calls[(int)operation];
    if (planned.from_call > 0 && operation == planned.from_operation && count == planned.from_call)
        counted_after = calls[(int)planned.operation].load();
    long before = counted_after;
    if (operation != planned.operation || before < 0 || count - before != planned.call) return false;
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

int faulty_open(const char* path, int flags, mode_t mode) {
    if (!springs(FaultOperation::open)) return system_file_operations.open(path, flags, mode);
    if (planned.action == FaultAction::fail) return failure<int>(EIO);
    return after(system_file_operations.open(path, flags, mode));
}

ssize_t faulty_read(int handle, void* buffer, size_t count) {
    if (!springs(FaultOperation::read)) return system_file_operations.read(handle, buffer, count);
    if (planned.action == FaultAction::fail) return failure<ssize_t>(EIO);
    return after(system_file_operations.read(handle, buffer, count));
}

// A read at an offset counts as a read.
ssize_t faulty_read_at(int handle, void* buffer, size_t count, off_t offset) {
    if (!springs(FaultOperation::read)) return system_file_operations.read_at(handle, buffer, count, offset);
    if (planned.action == FaultAction::fail) return failure<ssize_t>(EIO);
    return after(system_file_operations.read_at(handle, buffer, count, offset));
}

ssize_t faulty_write(int handle, const void* buffer, size_t count) {
    if (!springs(FaultOperation::write)) {
        if (disk_full) return failure<ssize_t>(ENOSPC);
        return system_file_operations.write(handle, buffer, count);
    }
    switch (planned.action) {
        case FaultAction::fail: return failure<ssize_t>(ENOSPC);
        case FaultAction::short_write:
            disk_full = true;
            if (count / 2 == 0) return failure<ssize_t>(ENOSPC);
            return system_file_operations.write(handle, buffer, count / 2);
        default: return after(system_file_operations.write(handle, buffer, count));
    }
}

int faulty_close(int handle) {
    if (!springs(FaultOperation::close)) return system_file_operations.close(handle);
    int result = system_file_operations.close(handle);
    if (planned.action == FaultAction::fail) return failure<int>(EIO);
    return after(result);
}

int faulty_rename(const char* from, const char* to) {
    if (!springs(FaultOperation::rename)) return system_file_operations.rename(from, to);
    if (planned.action == FaultAction::fail) return failure<int>(EIO);
    return after(system_file_operations.rename(from, to));
}

int faulty_remove(const char* path) {
    if (!springs(FaultOperation::remove)) return system_file_operations.remove(path);
    if (planned.action == FaultAction::fail) return failure<int>(EIO);
    return after(system_file_operations.remove(path));
}

int faulty_sync(int handle) {
    if (!springs(FaultOperation::sync)) return system_file_operations.sync(handle);
    if (planned.action == FaultAction::fail) return failure<int>(EIO);
    return after(system_file_operations.sync(handle));
}

const FileOperations faulty_operations = {faulty_open,   faulty_read,   faulty_write, faulty_close,
                                          faulty_rename, faulty_remove, faulty_sync, faulty_read_at};

const char* const operation_names[] = {"open", "read", "write", "close", "rename", "remove", "sync"};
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
    size_t second = rest != nullptr ? text.find(':', first + 1) : text.size();
    if (second == std::string::npos) return false;
    std::string count = text.substr(first + 1, second - first - 1);
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    *call = std::stol(count);
    if (rest != nullptr) *rest = text.substr(second + 1);
    return *call > 0 && find_name(text.substr(0, first), operation_names, operation);
}

}  // namespace

bool parse_fault(const std::string& text, Fault* fault) {
    *fault = Fault{FaultOperation::open, 0, FaultAction::fail};
    size_t at = text.find('@');
    if (at != std::string::npos && !parse_call(text.substr(at + 1), &fault->from_operation, &fault->from_call, nullptr))
        return false;
    std::string action;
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
    replace_file_operations(&faulty_operations);
}

void remove_fault() { replace_file_operations(nullptr); }

long fault_calls(FaultOperation operation) { return calls[(int)operation]; }
