#pragma once
// What diff shows and compares of one side of a resource, built from its two
// documents handed over as events rather than from trees: its listing (the
// indented JSON of {"body", "header"}, laid out as the writer lays out that
// tree) and its canonical hash.
#include <memory>
#include <optional>
#include <string>

#include "core/jsonevents.hpp"

namespace kivo::sync {

class SideListing {
public:
    // sizeHint: about the size of the listing, room made ahead for it.
    explicit SideListing(size_t sizeHint = 0);
    ~SideListing();
    SideListing(const SideListing&) = delete;
    SideListing& operator=(const SideListing&) = delete;

    // The receivers of the two documents, each a mapping.
    json::Events& header();
    json::Events& body();

    struct Done {
        std::string listing;
        std::string hash;
    };
    // Once both documents were handed over (once only); nullopt when their
    // events were refused (keys out of the tree's order, a number with no
    // canonical form) or a document is missing.
    std::optional<Done> finish();

private:
    class Doc;
    std::string listing_, canonical_;
    std::string headerListingText_, headerCanonicalText_;
    std::optional<json::Writer> topListing_, topCanonical_;
    std::optional<json::Writer> headerListing_, headerCanonical_;
    std::unique_ptr<Doc> header_, body_;
};

}  // namespace kivo::sync
