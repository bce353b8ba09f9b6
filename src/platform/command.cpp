#include "platform/command.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace morva {

std::string quote_command_words(const char* line) {
    std::string quoted, word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!quoted.empty()) quoted += ' ';
        quoted += '\'';
        for (char c : word) {
            if (c == '\'') quoted += "'\\''";
            else quoted += c;
        }
        quoted += '\'';
        word.clear();
    };
    for (const char* p = line; *p; ++p) {
        if (*p == ' ') flush();
        else word += *p;
    }
    flush();
    return quoted;
}

int run_command_line(const char* line) {
    const SystemCalls& sys = system_calls();
    const char* interpreter = sys.getenv("COMSPEC");
    if (interpreter == nullptr || *interpreter == 0) interpreter = "/bin/sh";
    std::string command = quote_command_words(line);
    pid_t child = sys.fork();
    if (child < 0) return -1;
    if (child == 0) {
        sys.exec_shell(interpreter, command.c_str());
        _exit(127);
    }
    int status = 0;
    // Only an interrupted wait is repeated: with SIGCHLD ignored (inherited from the
    // parent) the child is reaped by the system and waitpid reports ECHILD for good.
    while (sys.waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace morva
