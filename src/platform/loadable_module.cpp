#include "platform/loadable_module.h"

#include <dlfcn.h>

namespace morva {

void* load_module(const char* path, const char** error) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr && error != nullptr) {
        const char* text = dlerror();
        *error = text ? text : "unknown error";
    }
    return module;
}

void* module_symbol(void* module, const char* name) {
    dlerror();
    return dlsym(module, name);
}

}  // namespace morva
