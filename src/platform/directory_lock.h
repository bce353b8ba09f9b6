// Exclusive locks on directories, held until the process ends and released by the system
// however it ends (a killed run leaves no stale lock).
#pragma once
#include <string>

#include "platform/status.h"

namespace morva {

// Locks the directory at the host path. True when this process holds the lock now (taken
// here or before), or when the directory cannot be opened (there is nothing in it to
// guard) or its file system takes no locks; false when another process holds it. Any
// other failure (an I/O error) stops the run with "Unable to lock %s.  Processing
// Terminated.\n", the path and the system's error text, exit code 4.
Result<bool> lock_directory(const std::string& directory);

}  // namespace morva
