#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

void end_run(int code) {
    std::fflush(nullptr);
    std::exit(code);
}

void print_error_text() { std::fprintf(stderr, "%s\n", std::strerror(errno)); }

long clock_seconds() { return (long)std::time(nullptr); }
