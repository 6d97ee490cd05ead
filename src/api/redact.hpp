#pragma once
// Masking of connection secrets that drivers and servers write into
// messages as text.
#include <string>
#include <string_view>
#include <vector>

namespace kivo::api {

// Connection secrets written as text, anywhere in it, as "***": they are
// read, not matched by a pattern. The password of a URL's user-info (up to
// the last "@" of the address: "postgres://user:***@host"), and the value of
// a password, passwd, pwd or secret pair (and of the kind table's secret
// members) in the list forms drivers and servers write: "PWD=***;",
// "Password = ***", "password: ***", quoted values ("pwd=\"***\""), ODBC
// braces ("PWD={***}") and JSON members ("{\"password\":\"***\"}").
// An unquoted value runs to a ";", the end of the line or of the text
// around it, or the next pair of its list, blanks included.
std::string redactConnectionSecrets(std::string_view text);

// The same, after every occurrence of a known secret (a credential's own
// password, say) became "***". Secrets shorter than kMinKnownSecret
// characters are not searched for: they would mask ordinary words.
inline constexpr size_t kMinKnownSecret = 3;
std::string redactConnectionSecrets(std::string_view text, const std::vector<std::string>& known);

// The secrets a JSON request body carries (session members, the secret
// members of the kind table, items marked secret), so that an answer that
// echoes them is masked too.
std::vector<std::string> sentSecrets(std::string_view body);

}  // namespace kivo::api
