// The sort filter's own temporary files: made in the temporary directories in turn, and
// removed at the end of the run and when a signal ends it (SIGINT, SIGTERM, SIGHUP, SIGPIPE).
#pragma once
#include <string>
#include <vector>

namespace morva {

// Installs the handlers that remove the work files before the signal ends the process.
void guard_work_files();

// Makes a new work file (mode 0600) in the next directory of dirs and returns its open
// descriptor; prints the failure and ends the run (code 2) when none can be made.
int make_work_file(const std::vector<std::string>& dirs, std::string& path);

// Makes a new file beside target (for the output that replaces it at the end); -1 and errno
// when it cannot.
int make_file_beside(const std::string& target, std::string& path);

// Holds a file the run made elsewhere (an empty output made before its contents), so that a
// failure or a signal removes it too.
void hold_work_file(const std::string& path);

// Removes a work file made above and forgets it.
void remove_work_file(const std::string& path);

// Forgets a file made above without removing it (it has been renamed into place).
void forget_work_file(const std::string& path);

// Removes every work file still held.
void remove_all_work_files();

}  // namespace morva
