#pragma once
// Completion of resource arguments from a workspace: kind prefixes, then the
// references of one kind from the index, described by their file's name; the
// WORKING files that differ from STATE for push.
#include <string>

#include "core/completion.hpp"

namespace kivo::sync {

// For a word without ':' the kind prefixes ("flow:", ...) that it starts,
// with file names as the fallback; for "kind:..." the references of that
// kind in the index that start with the word.
Completion completeResourceRefs(const std::string& root, const std::string& partial);

// The locally edited WORKING files first (the files push would send), then
// what completeResourceRefs offers.
Completion completeEditedFiles(const std::string& root, const std::string& partial);

}  // namespace kivo::sync
