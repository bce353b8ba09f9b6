#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
RunEndHook run_end_hook = nullptr;
}

void set_run_end_hook(RunEndHook hook) { run_end_hook = hook; }

void end_run(int code) {
    if (run_end_hook != nullptr) run_end_hook(code);
    std::fflush(nullptr);
    std::exit(code);
}

void print_error_text() { std::fprintf(stderr, "%s\n", std::strerror(errno)); }

long clock_seconds() { return (long)std::time(nullptr); }
