#include "platform/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
    const char* interpreter = std::getenv("COMSPEC");
    if (interpreter == nullptr || *interpreter == 0) interpreter = "/bin/sh";
    std::string command = quote_command_words(line);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        execl(interpreter, interpreter, "-c", command.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    // Only an interrupted wait is repeated: with SIGCHLD ignored (inherited from the
    // parent) the child is reaped by the system and waitpid reports ECHILD for good.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace morva
