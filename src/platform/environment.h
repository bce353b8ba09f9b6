// The process environment.
#pragma once

namespace morva {

// Sets a variable from a "NAME=value" text.
void set_environment(const char* assignment);
const char* get_environment(const char* name);

}  // namespace morva
