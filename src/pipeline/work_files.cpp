#include "pipeline/work_files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "pipeline/sort_options.h"
#include "platform/system_calls.h"

namespace morva {

namespace {

// The names live in a fixed table so the signal handler can read them without locks: a
// slot is filled before it is marked used and marked free before it is emptied, with the
// signals blocked meanwhile.
constexpr int max_work_files = 4096;
constexpr size_t max_name = 4096;
char names[max_work_files][max_name];
volatile sig_atomic_t used[max_work_files];
size_t next_dir = 0;

const int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct SignalBlock {
    sigset_t old;
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : guarded_signals) sigaddset(&set, s);
        system_calls().signal_mask(SIG_BLOCK, &set, &old);
    }
    ~SignalBlock() { system_calls().signal_mask(SIG_SETMASK, &old, nullptr); }
};

extern "C" void on_signal(int sig) {
    for (int i = 0; i < max_work_files; ++i)
        if (used[i]) system_calls().remove(names[i]);
    struct sigaction plain;
    std::memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    system_calls().sigaction(sig, &plain, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    system_calls().signal_mask(SIG_UNBLOCK, &set, nullptr);
    system_calls().raise(sig);
}

void hold(const std::string& path) {
    SignalBlock block;
    for (int i = 0; i < max_work_files; ++i) {
        if (!used[i]) {
            std::strncpy(names[i], path.c_str(), max_name - 1);
            names[i][max_name - 1] = '\0';
            used[i] = 1;
            return;
        }
    }
}

void forget(const std::string& path) {
    SignalBlock block;
    for (int i = 0; i < max_work_files; ++i) {
        if (used[i] && path == names[i]) {
            used[i] = 0;
            return;
        }
    }
}


// Makes a new file of the name prefix followed by six characters, exclusively (a name that
// exists is never taken, nor a link followed), with the signals blocked so that the name
// is held before a signal can come; -1 and errno when none can be made.
int create_new(const std::string& prefix, std::string& path) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static uint64_t state = 0;
    if (state == 0) {
        // Names differ between runs by the clock and the place the program was loaded at.
        uint64_t ticks = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        state = (ticks ^ uint64_t(uintptr_t(&state)) ^ uint64_t(system_calls().time(nullptr)) << 20) | 1;
    }
    SignalBlock block;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = prefix;
        for (int k = 0; k < 6; ++k) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            name += letters[state % (sizeof letters - 1)];
        }
        int fd = system_calls().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = name;
            hold(path);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void guard_work_files() {
    for (int s : guarded_signals) {
        struct sigaction old;
        // A signal the caller ignores stays ignored (nohup, a shell's background job); one
        // whose handler cannot be read is left as it is.
        if (system_calls().sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = on_signal;
        sigemptyset(&act.sa_mask);
        for (int t : guarded_signals) sigaddset(&act.sa_mask, t);
        system_calls().sigaction(s, &act, nullptr);
    }
}

int make_work_file(const std::vector<std::string>& dirs, std::string& path) {
    std::string dir = dirs[next_dir++ % dirs.size()];
    int fd = create_new(dir + (dir.empty() || dir.back() != '/' ? "/" : "") + "morva-sort", path);
    if (fd < 0) pipe_fail("cannot create temporary file in '" + dir + "': " + std::strerror(errno));
    return fd;
}

int make_file_beside(const std::string& target, std::string& path) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return create_new(dir + ".morva-sort", path);
}

void remove_work_file(const std::string& path) {
    SignalBlock block;
    system_calls().remove(path.c_str());
    forget(path);
}

void hold_work_file(const std::string& path) { hold(path); }

void forget_work_file(const std::string& path) { forget(path); }

void remove_all_work_files() {
    SignalBlock block;
    for (int i = 0; i < max_work_files; ++i) {
        if (used[i]) {
            system_calls().remove(names[i]);
            used[i] = 0;
        }
    }
}

}  // namespace morva
