#pragma once
// Masking of connection secrets that drivers and servers write into
// messages as text.
#include <string>
#include <string_view>

namespace kivo::api {

// Connection secrets written as text, anywhere in it, as "***": the password
// of a URL ("postgres://user:***@host") and the values of password, passwd,
// pwd and secret pairs ("PWD=***;"), as drivers and servers put them in
// messages. redactSensitive applies it to every trace.
std::string redactConnectionSecrets(std::string_view text);

}  // namespace kivo::api
