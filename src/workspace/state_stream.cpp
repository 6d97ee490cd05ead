// A STATE entry read with its documents handed on as events: the members
// beside the payload are gathered and decoded as usual, and the header and
// body go to their receivers as they are read.
#include <set>

#include "core/fsutil.hpp"
#include "workspace/files.hpp"
#include "workspace/workspace.hpp"

namespace kivo::workspace {

namespace {

// Splits the events of an entry: {scalar members..., "payload": {"header":
// {...}, "body": {...}}}, each member once. Anything else stops the reading.
class EntrySplitter : public json::Events {
public:
    EntrySplitter(json::Events& header, json::Events& body) : header_(header), body_(body) {}

    bool beginObject() override {
        if (into_) return open(into_->beginObject());
        if (level_ == 0) return ++level_, true;  // the entry
        if (level_ == 1 && key_ == "payload" && !payload_) return payload_ = true, ++level_, true;
        if (level_ == 2 && (key_ == "header" || key_ == "body")) {
            into_ = key_ == "header" ? &header_ : &body_;
            nested_ = 0;
            return open(into_->beginObject());
        }
        return false;
    }
    bool key(std::string_view name) override {
        if (into_) return into_->key(name);
        if (!seen_[level_ - 1].insert(std::string(name)).second) return false;
        key_.assign(name);
        return true;
    }
    bool endObject() override {
        if (into_) return close(into_->endObject());
        --level_;
        return true;
    }
    bool beginArray() override { return into_ && open(into_->beginArray()); }
    bool endArray() override { return into_ && close(into_->endArray()); }
    bool string(std::string_view s) override { return into_ ? into_->string(s) : member(json::Value(s)); }
    bool boolean(bool b) override { return into_ ? into_->boolean(b) : member(json::Value(b)); }
    bool null() override { return into_ ? into_->null() : member(json::Value(nullptr)); }
    bool integer(std::int64_t n) override { return into_ ? into_->integer(n) : member(json::Value(n)); }
    bool unsignedInteger(std::uint64_t n) override {
        return into_ ? into_->unsignedInteger(n) : member(json::Value(n));
    }
    bool number(double d) override { return into_ ? into_->number(d) : member(json::Value(d)); }

    // The members beside the payload, once both documents were read.
    std::optional<json::Value> head() {
        if (level_ != 0 || !seen_[1].count("header") || !seen_[1].count("body")) return std::nullopt;
        return std::move(head_);
    }

private:
    bool open(bool ok) { return ok && (++nested_, true); }
    bool close(bool ok) {
        if (--nested_ == 0) into_ = nullptr;
        return ok;
    }
    // A scalar member of the entry; a scalar in the payload stops the reading.
    bool member(json::Value v) {
        if (level_ != 1) return false;
        head_[key_] = std::move(v);
        return true;
    }

    json::Events& header_;
    json::Events& body_;
    json::Events* into_ = nullptr;  // the receiver of the document being read
    size_t nested_ = 0;             // its containers open
    size_t level_ = 0;              // 1 in the entry, 2 in its payload
    bool payload_ = false;
    std::string key_;
    std::set<std::string> seen_[2];
    json::Value head_ = json::Value::object();
};

}  // namespace

Result<std::string> Workspace::ReadState(std::string_view kind, std::int64_t id) const {
    if (auto s = files::checkKind(kind); !s) return fail(s.error());
    auto data = fsutil::readFile(StatePath(kind, id));
    if (!data && data.error().is(fsutil::ErrNotExist)) return fail(sentinel(ErrStateNotFound));
    return data;
}

std::optional<StateEntry> Workspace::StreamState(std::string_view text, json::Events& header, json::Events& body) {
    EntrySplitter split(header, body);
    if (!json::readEvents(text, split)) return std::nullopt;
    auto head = split.head();
    if (!head) return std::nullopt;
    auto entry = StateEntry::fromJSON(std::move(*head));
    if (!entry || (!entry->linkPath.empty() && !files::checkWorkingPath(entry->linkPath))) return std::nullopt;
    return std::move(*entry);
}

std::optional<std::string> Workspace::GuessLinkPath(std::string_view kind, std::int64_t id) const {
    constexpr std::string_view kMember = "\n  \"linkPath\": \"";
    constexpr size_t kTail = 4096;  // the members after the payload are short
    if (!files::checkKind(kind)) return std::nullopt;
    auto text = fsutil::readTail(StatePath(kind, id), kTail);
    if (!text) return std::nullopt;
    const std::string_view tail = *text;
    const size_t at = tail.rfind(kMember);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = tail.substr(at + kMember.size());
    const size_t end = rest.find('"');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    std::string_view path = rest.substr(0, end);
    for (char c : path) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    return std::string(path);
}

}  // namespace kivo::workspace
