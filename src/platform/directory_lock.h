// Exclusive locks on directories, held until the process ends and released by the system
// however it ends (a killed run leaves no stale lock).
#pragma once
#include <string>

namespace morva {

// Locks the directory at the host path. True when this process holds the lock now (taken
// here or before), or when the directory cannot be opened (there is nothing in it to
// guard); false when another process holds it.
bool lock_directory(const std::string& directory);

}  // namespace morva
