#pragma once
// Text helpers shared by every layer: quoting in the %q style (double quotes,
// backslash escapes), padding by bytes or by characters, trimming.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::text {

// "%q": double-quoted with backslash escapes; printable Unicode kept as is,
// invalid bytes as \xNN, other non-printables as \a \b ... \uNNNN \UNNNNNNNN.
std::string quote(std::string_view s);

// Pads s on the right with blanks to width, counting characters (code points).
std::string padRight(std::string_view s, size_t width);
// Pads s on the right with blanks to width, counting bytes.
std::string padRightBytes(std::string_view s, size_t width);
// Number of code points in a UTF-8 text.
size_t charCount(std::string_view s);
// The columns a text takes on a terminal: combining marks none, wide (East
// Asian) characters two, an invalid byte one.
size_t displayWidth(std::string_view s);
// Pads s on the right with blanks to width, counting display columns.
std::string padRightWidth(std::string_view s, size_t width);

// The text with Unicode case folded and composed (NFC), for comparisons
// that ignore letter case ("OPERAÇÃO" and "Operação" fold alike); a text
// that is not UTF-8 is folded in its ASCII letters only.
std::string foldCase(std::string_view s);

// Unicode white space: the ASCII blanks (space, \t, \n, \v, \f, \r), U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000 (an ideographic space is as blank as an ASCII one).
bool isSpace(std::int32_t cp);
// Trims white space from both ends; isBlank: nothing but white space.
std::string trimSpace(std::string_view s);
bool isBlank(std::string_view s);

// Text from outside (a server's message, an answer's bytes) made safe for a
// terminal: control characters (C0, DEL, C1), line and paragraph separators,
// bidirectional formatting characters and bytes that are not UTF-8 become
// visible escapes (\n, \x1b, \u202e, \xff); everything else, backslashes
// included, stays as it is, so that escaping twice changes nothing.
std::string escapeControls(std::string_view s);
// Whether s holds printable ASCII only, and of the control characters the
// one or two in kept (a line feed, a tab). The same test for every byte and
// no early exit, which the compiler runs many bytes at a time.
bool printableExcept(std::string_view s, std::string_view kept);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Decimal signed 64-bit integer, optional sign, the whole text; nullopt on
// anything else (including overflow).
std::optional<std::int64_t> parseInt64(std::string_view s);

// Decodes one UTF-8 code point at s[i]; returns it and sets len, or returns
// -1 with len 1 for an invalid byte.
std::int32_t decodeRune(std::string_view s, size_t i, size_t& len);
void appendRune(std::string& out, std::uint32_t cp);

}  // namespace kivo::text
