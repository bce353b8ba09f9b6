/*
 * Sets and reads variables through system_calls().
 */
#include "platform/environment.h"

#include <string>

#include "platform/system_calls.h"

namespace morva {

void set_environment(const char* assignment) {
    std::string text = assignment;
    size_t equals = text.find('=');
    // Text without '=' or with an empty name is ignored: "=x" sets nothing.
    if (equals == std::string::npos || equals == 0) return;
    system_calls().setenv(text.substr(0, equals).c_str(), text.c_str() + equals + 1, 1);
}

const char* get_environment(const char* name) { return system_calls().getenv(name); }

}  // namespace morva
