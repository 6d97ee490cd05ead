#pragma once
// Shell-completion candidates: what a command offers for the word being
// typed, and how the shell should treat the list.
#include <string>
#include <vector>

namespace kivo {

struct CompletionCandidate {
    std::string value;
    std::string description;  // shown beside the value where the shell can
};

struct Completion {
    // Bits of the shell's treatment of the candidates.
    enum Mode : unsigned {
        Files = 0,        // no candidate: the shell completes file names
        NoFiles = 1,      // never complete file names
        Dirs = 2,         // complete folder names only
        NoSpace = 4,      // no blank after the completed word (e.g. "flow:")
        KeepOrder = 8,    // candidates are ordered, most useful first
    };
    std::vector<CompletionCandidate> candidates;
    unsigned mode = Files;
};

}  // namespace kivo
