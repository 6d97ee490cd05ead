#pragma once
// WORKING against STATE with each side read straight into its listing and
// hash, no tree of either built, on threads at once: what diff compares when
// it compares only those two, whole.
#include <optional>
#include <string>

#include "kinds/kinds.hpp"
#include "sync/linediff.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

struct StreamedSides {
    std::string linkPath;
    std::string stateHash, workingHash;
    std::optional<LinedText> state, working;  // the listings, by line
};

// Fills out; false when a side cannot be read this way (missing, damaged,
// or laid out otherwise than kivo writes it), and the trees are then to be
// built, with their errors.
bool readSidesStreamed(const workspace::Workspace& ws, const std::string& root, const kinds::resourceRef& ref,
                       StreamedSides& out);

}  // namespace kivo::sync
