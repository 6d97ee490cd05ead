#pragma once
// SHA-256 of bytes, by the hashing library (linked in from its archive where
// there is one, so that a command that hashes does not open it at run time).
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::digest {

// SHA-256 of bytes in lower-case hexadecimal (64 characters).
Result<std::string> sha256Hex(std::string_view bytes);

// The same of bytes handed over piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of every piece so far, in lower-case hexadecimal.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

}  // namespace kivo::digest
