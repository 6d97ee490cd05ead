#pragma once
// URI references as schema identifiers use them: resolution of a reference
// against a base (RFC 3986, section 5.2) and splitting off the fragment.
#include <string>
#include <string_view>
#include <utility>

namespace kivo::lint::schema {

// The target URI of ref relative to base (base must be absolute or empty).
std::string resolveUri(std::string_view base, std::string_view ref);

// {uri without fragment, fragment without '#'}.
std::pair<std::string, std::string> splitFragment(std::string_view uri);

// Decodes %XX escapes (invalid escapes are kept as they are).
std::string percentDecode(std::string_view s);

}  // namespace kivo::lint::schema
