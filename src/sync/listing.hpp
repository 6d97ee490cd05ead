#pragma once
// What diff shows and compares of one side of a resource, built from its two
// documents handed over as events rather than from trees: its listing (the
// indented JSON of {"body", "header"}, laid out as the writer lays out that
// tree) or its canonical hash. The two are made by separate readings of the
// side, so that they can be made at the same time.
#include <memory>
#include <optional>
#include <string>

#include "core/digest.hpp"
#include "core/jsonevents.hpp"

namespace kivo::sync {

class SideListing {
public:
    enum class Part { Listing, Hash };
    // sizeHint: about the size of the listing, room made ahead for it.
    explicit SideListing(Part part, size_t sizeHint = 0);
    ~SideListing();
    SideListing(const SideListing&) = delete;
    SideListing& operator=(const SideListing&) = delete;

    // The receivers of the two documents, each a mapping.
    json::Events& header();
    json::Events& body();

    // The listing or the hash, once both documents were handed over (once
    // only). nullopt when a document is missing or is not one mapping, or
    // when its events were refused: keys out of the tree's order, and for
    // the hash a number with no canonical form.
    std::optional<std::string> finish();

private:
    class Doc;
    Part part_;
    std::string text_, headerText_;
    digest::Sha256 hash_;
    std::optional<json::Writer> top_, headerWriter_;
    std::unique_ptr<Doc> header_, body_;
};

}  // namespace kivo::sync
