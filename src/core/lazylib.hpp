#pragma once
// Shared libraries opened on first use rather than by the loader at start-up,
// so that a command that never needs one does not pay for mapping it and
// everything it depends on.
#include <string>

namespace kivo::lazylib {

// A symbol of the library with this soname, which is opened (once, with its
// own symbol scope) on the first call; null when the library or the symbol
// is missing.
void* symbol(const char* soname, const char* name);

// Why the library could not be opened; empty once it is open.
std::string openError(const char* soname);

// A function of the library, typed.
template <typename F>
F* function(const char* soname, const char* name) {
    return reinterpret_cast<F*>(symbol(soname, name));
}

}  // namespace kivo::lazylib

// Defines `name` to forward to the function of the same name in the library
// `soname`, opened on the first call; gives `fallback` when it cannot be.
// params is the parenthesised parameter list, args the matching call list.
#define KIVO_LAZY_FORWARD(soname, ret, name, params, args, fallback)               \
    ret name params {                                                              \
        static auto* const f = ::kivo::lazylib::function<ret params>(soname, #name); \
        return f ? f args : fallback;                                              \
    }
