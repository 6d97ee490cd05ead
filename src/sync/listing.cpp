#include "sync/listing.hpp"

#include "canonical/stream.hpp"
#include "core/digest.hpp"

namespace kivo::sync {

namespace {

// How diff lays out a listing.
constexpr json::WriteOptions kListing{.indent = 2, .escapeHTML = true};

}  // namespace

// One document, written as a member of the top object into a listing and
// canonical bytes: each event goes to both once the canonical side (which
// checks the order of keys) takes it.
class SideListing::Doc : public json::Events {
public:
    Doc(json::Writer& listing, json::Writer& canonical) : listing_(listing), canonical_(canonical) {}

    bool beginObject() override { return took(open(canonical_.beginObject()) && (listing_.beginObject(), true)); }
    bool key(std::string_view name) override { return took(canonical_.key(name) && (listing_.key(name), true)); }
    bool endObject() override { return took(close(canonical_.endObject()) && (listing_.endObject(), true)); }
    bool beginArray() override { return took(open(canonical_.beginArray()) && (listing_.beginArray(), true)); }
    bool endArray() override { return took(close(canonical_.endArray()) && (listing_.endArray(), true)); }
    bool string(std::string_view s) override {
        return took(inside() && canonical_.string(s) && (listing_.string(s), true));
    }
    bool boolean(bool b) override { return took(inside() && canonical_.boolean(b) && (listing_.boolean(b), true)); }
    bool null() override { return took(inside() && canonical_.null() && (listing_.null(), true)); }
    bool integer(std::int64_t n) override {
        return took(inside() && canonical_.integer(n) && (listing_.integer(n), true));
    }
    bool unsignedInteger(std::uint64_t n) override {
        return took(inside() && canonical_.unsignedInteger(n) && (listing_.unsignedInteger(n), true));
    }
    bool number(double d) override { return took(inside() && canonical_.number(d) && (listing_.number(d), true)); }

    // Exactly one mapping came, and no event was refused.
    bool whole() const { return whole_ && !refused_; }

private:
    bool took(bool ok) {
        refused_ = refused_ || !ok;
        return ok;
    }
    bool inside() const { return depth_ > 0; }
    // Only one document, a mapping: the first event opens it.
    bool open(bool ok) {
        if (!ok || whole_ || (depth_ == 0 && started_)) return false;
        started_ = true;
        ++depth_;
        return true;
    }
    bool close(bool ok) {
        if (!ok || depth_ == 0) return false;
        whole_ = --depth_ == 0;
        return true;
    }

    json::Writer& listing_;
    canonical::Stream canonical_;
    size_t depth_ = 0;
    bool started_ = false;
    bool whole_ = false;
    bool refused_ = false;
};

// The body is written in place, the first member of the top object; the
// header, small, aside, and put after it at the end.
SideListing::SideListing(size_t sizeHint) {
    listing_.reserve(sizeHint);
    canonical_.reserve(sizeHint);
    topListing_.emplace(listing_, kListing);
    topCanonical_.emplace(canonical_, json::WriteOptions{});
    headerListing_.emplace(headerListingText_, kListing, 1);
    headerCanonical_.emplace(headerCanonicalText_, json::WriteOptions{}, 1);
    for (json::Writer* w : {&*topListing_, &*topCanonical_}) {
        w->beginObject();
        w->key("body");
    }
    body_ = std::make_unique<Doc>(*topListing_, *topCanonical_);
    header_ = std::make_unique<Doc>(*headerListing_, *headerCanonical_);
}

SideListing::~SideListing() = default;

json::Events& SideListing::header() { return *header_; }
json::Events& SideListing::body() { return *body_; }

std::optional<SideListing::Done> SideListing::finish() {
    if (!header_->whole() || !body_->whole()) return std::nullopt;
    headerListing_.reset();
    headerCanonical_.reset();
    for (auto [w, header] : {std::pair{&topListing_, &headerListingText_}, {&topCanonical_, &headerCanonicalText_}}) {
        (*w)->key("header");
        (*w)->raw(*header);
        (*w)->endObject();
        w->reset();
    }
    auto hash = digest::sha256Hex(canonical_);
    if (!hash) return std::nullopt;
    return Done{std::move(listing_), std::move(*hash)};
}

}  // namespace kivo::sync
