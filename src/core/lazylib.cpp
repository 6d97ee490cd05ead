/*
 * Opens shared libraries on demand and keeps the outcome of each attempt, by soname, in one
 * registry guarded by a mutex. Handles are not closed here, so function pointers stay usable after
 * the lock is released.
 */
#include "core/lazylib.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace kivo::lazylib {

namespace {

struct Library {
    void* handle = nullptr;
    std::string error;
};

struct Registry {
    std::mutex mu;
    std::map<std::string, Library, std::less<>> libraries;
};

// Built on first use: a library's function may be wanted before this file's
// statics would be constructed.
Registry& registry() {
    static Registry r;
    return r;
}

// Call with the registry's lock held. A failed open is stored too and not retried.
Library& opened(const char* soname) {
    auto& libraries = registry().libraries;
    auto it = libraries.find(soname);
    if (it != libraries.end()) return it->second;
    Library lib;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    lib.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        const char* why = dlerror();
        lib.error = why ? why : "cannot open " + std::string(soname);
    }
    return libraries.emplace(soname, std::move(lib)).first->second;
}

}  // namespace

void* symbol(const char* soname, const char* name) {
    std::lock_guard lock(registry().mu);
    Library& lib = opened(soname);
    return lib.handle ? dlsym(lib.handle, name) : nullptr;
}

std::string openError(const char* soname) {
    std::lock_guard lock(registry().mu);
    return opened(soname).error;
}

}  // namespace kivo::lazylib
