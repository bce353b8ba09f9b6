#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace morva {

void set_environment(const char* assignment) {
    std::string text = assignment;
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return;
    setenv(text.substr(0, equals).c_str(), text.c_str() + equals + 1, 1);
}

const char* get_environment(const char* name) { return std::getenv(name); }

}  // namespace morva
