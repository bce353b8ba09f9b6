/*
 * Ends the process along one path: a stopped Status is printed, then the hook runs, then output is
 * flushed and the process exits. The remaining functions are independent helpers that ask the
 * system for the time, error text or the program's location.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system_calls.h"

namespace morva {

namespace {
RunEndHook run_end_hook = nullptr;
}

void set_run_end_hook(RunEndHook hook) { run_end_hook = hook; }

void end_run(int code) {
    // A hook that throws leaves here before the flush and exit.
    if (run_end_hook != nullptr) run_end_hook(code);
    std::fflush(nullptr);
    std::exit(code);
}

void stop_run(const Status& status) {
    std::FILE* stream = status.stream() == MessageStream::console ? stdout : stderr;
    std::fputs(status.message().c_str(), stream);
    end_run(status.exit_code());
}

void print_error_text() { std::fprintf(stderr, "%s\n", std::strerror(errno)); }

long clock_seconds() { return (long)system_calls().time(nullptr); }

std::string installed_data_path(const char* name) {
    char link[4096];
    ssize_t length = system_calls().readlink("/proc/self/exe", link, sizeof link - 1);
    if (length <= 0) return "";
    // readlink writes no terminating zero, so the length bounds the string. For "/opt/m/bin/x" and
    // name "h", the result is "/opt/m/bin/../share/morva/h".
    std::string binary(link, (size_t)length);
    size_t slash = binary.rfind('/');
    if (slash == std::string::npos) return "";
    // The install rules put the program in PREFIX/bin and its data in PREFIX/share/morva.
    return binary.substr(0, slash) + "/../share/morva/" + name;
}

}  // namespace morva
