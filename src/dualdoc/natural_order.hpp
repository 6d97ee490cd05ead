#pragma once
// The natural order of map keys in written YAML: "a2" before "a10", "id"
// before "nome". Keys are compared character by character; at the first
// difference two letters compare by code point; a letter against a
// non-letter puts the letter first unless the characters just before were
// digits (then the non-letter comes first); two digits compare the whole
// digit runs they belong to by numeric value, then by run length; anything
// else by code point. A key that is a prefix of another comes first.
#include <string>
#include <string_view>
#include <vector>

namespace kivo::yaml {

bool naturalLess(std::string_view a, std::string_view b);

// Sorts keys in natural order (stable, so a comparator quirk never breaks it).
void sortNatural(std::vector<std::string_view>& keys);

}  // namespace kivo::yaml
