/*
 * Wraps the dynamic loader, reading its error text right after a failed load, before another
 * loader call can replace it.
 */
#include "platform/loadable_module.h"

#include <dlfcn.h>

#include "platform/system_calls.h"

namespace morva {

void* load_module(const char* path, const char** error) {
    void* module = system_calls().dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr && error != nullptr) {
        const char* text = system_calls().dlerror();
        *error = text ? text : "unknown error";
    }
    return module;
}

void* module_symbol(void* module, const char* name) {
    // Clears any earlier error, so a later dlerror speaks of this look-up.
    system_calls().dlerror();
    return system_calls().dlsym(module, name);
}

}  // namespace morva
