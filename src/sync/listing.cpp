#include "sync/listing.hpp"

#include <algorithm>

#include "canonical/stream.hpp"
#include "core/digest.hpp"

namespace kivo::sync {

namespace {

// How diff lays out a listing.
constexpr json::WriteOptions kListing{.indent = 2, .escapeHTML = true};
// Canonical bytes are hashed a piece of about this size at a time, never
// held whole.
constexpr size_t kHashPiece = 64 * 1024;

}  // namespace

// Events written as a listing, refused once a key comes out of the tree's
// order: a listing of such events is no listing of a tree.
class ListingEvents : public json::Events {
public:
    explicit ListingEvents(json::Writer& w) : w_(w) {}

    bool beginObject() override { return keys_.open(true), w_.beginObject(), true; }
    bool key(std::string_view name) override { return keys_.key(name) && (w_.key(name), true); }
    bool endObject() override { return keys_.close(true) && (w_.endObject(), true); }
    bool beginArray() override { return keys_.open(false), w_.beginArray(), true; }
    bool endArray() override { return keys_.close(false) && (w_.endArray(), true); }
    bool string(std::string_view s) override { return w_.string(s), true; }
    bool boolean(bool b) override { return w_.boolean(b), true; }
    bool null() override { return w_.null(), true; }
    bool integer(std::int64_t n) override { return w_.integer(n), true; }
    bool unsignedInteger(std::uint64_t n) override { return w_.unsignedInteger(n), true; }
    bool number(double d) override { return w_.number(d), true; }

private:
    json::Writer& w_;
    json::KeyOrder keys_;
};

// One document, written as a member of the top object: into the listing, or
// into canonical bytes that go to the hash as they are written.
class SideListing::Doc : public json::Events {
public:
    // hash: where the canonical bytes go (none for a document written aside).
    Doc(json::Writer& w, Part part, digest::Sha256* hash) : w_(w), hash_(hash) {
        if (part == Part::Hash) {
            sink_ = &canonical_.emplace(w);
        } else {
            sink_ = &listing_.emplace(w);
        }
    }

    bool beginObject() override { return took(open() && sink_->beginObject()); }
    bool key(std::string_view name) override { return took(sink_->key(name)); }
    bool endObject() override { return took(close() && sink_->endObject() && hashed()); }
    bool beginArray() override { return took(open() && sink_->beginArray()); }
    bool endArray() override { return took(close() && sink_->endArray() && hashed()); }
    bool string(std::string_view s) override { return took(inside() && sink_->string(s)); }
    bool boolean(bool b) override { return took(inside() && sink_->boolean(b)); }
    bool null() override { return took(inside() && sink_->null()); }
    bool integer(std::int64_t n) override { return took(inside() && sink_->integer(n)); }
    bool unsignedInteger(std::uint64_t n) override { return took(inside() && sink_->unsignedInteger(n)); }
    bool number(double d) override { return took(inside() && sink_->number(d)); }

    // Exactly one mapping came, and no event was refused.
    bool whole() const { return whole_ && !refused_; }

private:
    bool took(bool ok) {
        refused_ = refused_ || !ok;
        return ok;
    }
    bool inside() const { return depth_ > 0; }
    // Only one document, a mapping: the first event opens it.
    bool open() {
        if (whole_ || (depth_ == 0 && started_)) return false;
        started_ = true;
        ++depth_;
        return true;
    }
    bool close() {
        if (depth_ == 0) return false;
        whole_ = --depth_ == 0;
        return true;
    }
    // Hands the canonical bytes written so far to the hash once there are
    // enough of them (checked as containers close).
    bool hashed() {
        if (hash_ != nullptr && w_.pending() >= kHashPiece) w_.drain([this](std::string_view s) { hash_->update(s); });
        return true;
    }

    json::Writer& w_;
    digest::Sha256* hash_;
    std::optional<canonical::Stream> canonical_;
    std::optional<ListingEvents> listing_;
    json::Events* sink_ = nullptr;
    size_t depth_ = 0;
    bool started_ = false;
    bool whole_ = false;
    bool refused_ = false;
};

// The body is written in place, the first member of the top object; the
// header, small, aside, and put after it at the end.
SideListing::SideListing(Part part, size_t sizeHint) : part_(part) {
    const json::WriteOptions opts = part == Part::Listing ? kListing : json::WriteOptions{};
    text_.reserve(part == Part::Listing ? sizeHint : std::min(sizeHint, 2 * kHashPiece));
    top_.emplace(text_, opts);
    headerWriter_.emplace(headerText_, opts, 1);
    top_->beginObject();
    top_->key("body");
    body_ = std::make_unique<Doc>(*top_, part, part == Part::Hash ? &hash_ : nullptr);
    header_ = std::make_unique<Doc>(*headerWriter_, part, nullptr);
}

SideListing::~SideListing() = default;

json::Events& SideListing::header() { return *header_; }
json::Events& SideListing::body() { return *body_; }

std::optional<std::string> SideListing::finish() {
    if (!header_->whole() || !body_->whole()) return std::nullopt;
    headerWriter_.reset();
    top_->key("header");
    top_->raw(headerText_);
    top_->endObject();
    if (part_ == Part::Listing) {
        top_.reset();
        return std::move(text_);
    }
    top_->drain([this](std::string_view s) { hash_.update(s); });
    top_.reset();
    return hash_.hex();
}

}  // namespace kivo::sync
