#pragma once
// Libraries that only a few calls need (the crypto library, GTK, GIO) are opened on
// first use rather than linked, so a program that never makes those calls never pays
// for loading them. Their calls are found by name, typed by the declarations in the
// library's own headers.
#include <dlfcn.h>

namespace vtr {

// Sets `call` to the function `name` of the opened `library`; false (and `call`
// null) when the library has no such function.
template <class Function>
bool find_library_call(void* library, const char* name, Function& call) {
    call = reinterpret_cast<Function>(::dlsym(library, name));
    return call != nullptr;
}

}  // namespace vtr
