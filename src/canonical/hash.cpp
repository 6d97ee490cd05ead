/*
 * Hashes the canonical bytes of a JSON value, passing on any canonicalization error.
 */
#include "canonical/canonical.hpp"
#include "core/digest.hpp"

namespace kivo::canonical {

Result<std::string> Hash(const json::Value& v) {
    auto bytes = Canonicalize(v);
    if (!bytes) return fail(bytes.error());
    return digest::sha256Hex(*bytes);
}

}  // namespace kivo::canonical
