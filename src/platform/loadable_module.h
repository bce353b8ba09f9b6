// Shared libraries loaded at run time (a site's user routines).
#pragma once

namespace morva {

// Loads the library at path; returns nullptr and sets *error to the loader's text on failure.
void* load_module(const char* path, const char** error);

// Address of the C symbol name in a loaded library, or nullptr when it does not define it.
void* module_symbol(void* module, const char* name);

}  // namespace morva
