#include "pipeline/work_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "pipeline/sort_options.h"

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
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

extern "C" void on_signal(int sig) {
    for (int i = 0; i < max_work_files; ++i)
        if (used[i]) ::unlink(names[i]);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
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

}  // namespace

void guard_work_files() {
    for (int s : guarded_signals) {
        struct sigaction old;
        sigaction(s, nullptr, &old);
        // A signal the caller ignores stays ignored (nohup, a shell's background job).
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = on_signal;
        sigemptyset(&act.sa_mask);
        for (int t : guarded_signals) sigaddset(&act.sa_mask, t);
        sigaction(s, &act, nullptr);
    }
}

int make_work_file(const std::vector<std::string>& dirs, std::string& path) {
    std::string dir = dirs[next_dir++ % dirs.size()];
    path = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + "morva-sortXXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd;
    {
        SignalBlock block;
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            path = name.data();
            hold(path);
        }
    }
    if (fd < 0) pipe_fail("cannot create temporary file in '" + dir + "': " + std::strerror(errno));
    return fd;
}

int make_file_beside(const std::string& target, std::string& path) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    path = dir + ".morva-sortXXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    SignalBlock block;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        path = name.data();
        hold(path);
    }
    return fd;
}

void remove_work_file(const std::string& path) {
    SignalBlock block;
    ::unlink(path.c_str());
    forget(path);
}

void hold_work_file(const std::string& path) { hold(path); }

void forget_work_file(const std::string& path) { forget(path); }

void remove_all_work_files() {
    SignalBlock block;
    for (int i = 0; i < max_work_files; ++i) {
        if (used[i]) {
            ::unlink(names[i]);
            used[i] = 0;
        }
    }
}

}  // namespace morva
