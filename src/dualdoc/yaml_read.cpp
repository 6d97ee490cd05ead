/*
 * Turns YAML text into JSON value trees, one for each document in the stream. The line-based
 * shortcut gets the first try; when it gives up, the text is checked for bytes the parser handles
 * badly, libfyaml splits it into events, and a builder turns these into trees with a stack of open
 * containers. The first failure ends the reading with an error, mostly one that names a line and
 * column, and the documents finished by then are dropped. The single-document reader sits on top
 * of the same path.
 */
#include "dualdoc/yaml_read.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <libfyaml.h>

#include "core/text.hpp"
#include "dualdoc/yaml_block.hpp"
#include "dualdoc/yaml_scalar.hpp"

namespace kivo::yaml {
namespace {

// The prefix that the "!!" shorthand stands for, so "!!int" and the same tag spelled out in full
// are treated alike.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
// Upper bound on the nodes that alias expansion may copy (guards against
// exponential "billion laughs" documents).
constexpr size_t kMaxAliasNodes = size_t{1} << 20;
// Upper bound on the nesting of one document (the program's one document
// limit), checked as containers open, so that recursive walks over the tree
// stay shallow and every document read can be written and read back.
constexpr size_t kMaxDepth = json::kMaxDocumentDepth;

// Left at 0 and 0 when no place is known; errorAt prints these as they are.
struct Position {
    int line = 0;    // 1-based
    int column = 0;  // 1-based
};

Error errorAt(Position p, std::string_view reason) {
    return errorf("yaml: line {}, column {}: {}", p.line, p.column, reason);
}

Position positionOf(fy_event* e) {
    const fy_mark* m = fy_event_start_mark(e);
    if (m == nullptr) return {};
    return {m->line + 1, m->column + 1};
}

// A missing token (no tag, no anchor) reads as empty text. The view borrows from the token, so
// whatever must outlive the event is copied into a std::string by the callers.
std::string_view tokenText(fy_token* t) {
    if (t == nullptr) return {};
    size_t len = 0;
    const char* p = fy_token_get_text(t, &len);
    if (p == nullptr) return {};
    return {p, len};
}

// The core-schema type name of a tag ("str", "int", ...), or "" for any other.
std::string_view coreTag(fy_token* tag) {
    std::string_view t = tokenText(tag);
    if (!t.starts_with(kCoreTag)) return {};
    t.remove_prefix(kCoreTag.size());
    for (std::string_view known : {"str", "int", "float", "bool", "null", "map", "seq"}) {
        if (t == known) return t;
    }
    // A tag such as "!!binary" ends here too: for a scalar that means its text is kept as a
    // string, for a container that the tag is ignored.
    return {};
}

// Counts the value itself and everything below it, but not mapping keys: {a: [1, 2]} gives 4, for
// the mapping, the sequence and the two numbers.
size_t nodeCount(const json::Value& v) {
    size_t n = 1;
    if (v.is_structured()) {
        for (const auto& child : v) n += nodeCount(child);
    }
    return n;
}

struct DiagDeleter {
    void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
    void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

// Owns one event until the next is taken.
class Event {
public:
    Event(fy_parser* p, fy_event* e) : parser_(p), event_(e) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    // The event goes back to the parser that made it, so it must be gone before that parser is
    // destroyed. Copying is deleted because two owners would free it twice.
    ~Event() {
        if (event_ != nullptr) fy_parser_event_free(parser_, event_);
    }
    fy_event* get() const { return event_; }

private:
    fy_parser* parser_;
    fy_event* event_;
};

// Takes the place of libfyaml's own output; the errors are collected in the diag object instead,
// where libraryError finds them.
void discardDiagnostics(fy_diag*, void*, const char*, size_t) {}

// The parser silently drops control characters and stops without an error at
// some bytes that are not UTF-8, so the text is checked first: it must be
// UTF-8 without NUL, other C0 controls than tab, line feed and carriage
// return, DEL or C1 controls other than NEL (YAML's printable set). Such
// characters can still be written as escapes inside double quotes.
Status checkText(std::string_view input) {
    // Columns count characters, not bytes: a two-byte "é" moves the column by one.
    int line = 1, column = 1;
    for (size_t i = 0; i < input.size();) {
        if (auto c = static_cast<unsigned char>(input[i]); c >= 0x20 && c < 0x7F) {  // printable ASCII
            ++i;
            ++column;
            continue;
        }
        size_t len = 1;
        std::int32_t cp = text::decodeRune(input, i, len);
        if (cp < 0) {
            return fail(errorAt(Position{line, column},
                                fmt::format("invalid UTF-8 (byte 0x{:02x})", static_cast<unsigned char>(input[i]))));
        }
        bool control = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F ||
                       (cp >= 0x80 && cp <= 0x9F && cp != 0x85);
        if (control) {
            return fail(errorAt(Position{line, column},
                                fmt::format("control character U+{:04X} is not allowed (write it as an escape "
                                            "inside double quotes)",
                                            cp)));
        }
        i += len;
        // A carriage return followed by a line feed waits for the line feed to end the line, so
        // "\r\n" counts as one break and a lone "\r" as one too.
        if (cp == '\n' || (cp == '\r' && (i >= input.size() || input[i] != '\n'))) {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {};
}

// Builds the trees from events given in stream order. The bottom of frames_ is the open document,
// and above it lies one frame for each open container, innermost last. A container stays in its
// own frame until its end event, then moves into the frame below.
class Builder {
public:
    explicit Builder(const ReadOptions& opts) : opts_(opts) {}

    Status handle(fy_event* e) {
        switch (e->type) {
            case FYET_DOCUMENT_START:
                // Anchors hold within one document only, so an alias cannot reach back into an
                // earlier one. The alias count is not reset and runs over the whole stream.
                anchors_.clear();
                // The value starts as null, which is what a document without content yields.
                frames_.push_back(Frame{Frame::Doc, json::Value(nullptr), {}, positionOf(e), false, {}});
                return {};
            case FYET_DOCUMENT_END: {
                if (frames_.empty()) return {};
                docs_.push_back(std::move(frames_.back().value));
                frames_.pop_back();
                return {};
            }
            case FYET_MAPPING_START:
            case FYET_SEQUENCE_START: {
                bool isMap = e->type == FYET_MAPPING_START;
                // The document's own frame is counted in the size, so exactly kMaxDepth containers
                // may be open. With a limit of 3, the fourth would see a size of 4 and be refused.
                if (frames_.size() > kMaxDepth) {
                    return fail(errorAt(positionOf(e), fmt::format("nesting deeper than {} levels", kMaxDepth)));
                }
                std::string_view tag = coreTag(fy_event_get_tag_token(e));
                if (!tag.empty() && tag != (isMap ? "map" : "seq")) {
                    return fail(errorAt(positionOf(e), fmt::format("cannot read a {} as !!{}",
                                                                   isMap ? "mapping" : "sequence", tag)));
                }
                frames_.push_back(Frame{isMap ? Frame::Map : Frame::Seq,
                                        isMap ? json::Value::object() : json::Value::array(),
                                        std::string(tokenText(fy_event_get_anchor_token(e))), positionOf(e), false, {}});
                return {};
            }
            case FYET_MAPPING_END:
            case FYET_SEQUENCE_END: {
                // The frame is taken off first, so that add finds the parent on top. Its start
                // position goes along, so an error about a container used as a key points to where
                // it opens.
                Frame f = std::move(frames_.back());
                frames_.pop_back();
                // An anchor becomes known only once its container is complete, so an alias inside
                // it cannot refer to the container itself and no cycle arises. A name used again
                // replaces the earlier value for later aliases.
                if (!f.anchor.empty()) anchors_[f.anchor] = f.value;
                return add(std::move(f.value), true, f.start);
            }
            case FYET_SCALAR: {
                auto v = scalar(e);
                if (!v) return fail(std::move(v.error()));
                std::string_view anchor = tokenText(fy_event_get_anchor_token(e));
                if (!anchor.empty()) anchors_[std::string(anchor)] = *v;
                return add(std::move(*v), false, positionOf(e));
            }
            case FYET_ALIAS: {
                std::string name(tokenText(e->alias.anchor));
                auto it = anchors_.find(name);
                if (it == anchors_.end()) {
                    return fail(errorAt(positionOf(e), fmt::format("unknown anchor {}", text::quote(name))));
                }
                // Added up before the copy is made, so the limit stops the expansion before its
                // memory is spent. An anchor of 1,000 nodes can be used 1,048 times; the next use
                // brings the sum to 1,049,000, above 1,048,576.
                aliasNodes_ += nodeCount(it->second);
                if (aliasNodes_ > kMaxAliasNodes) {
                    return fail(errorAt(positionOf(e), "too many alias expansions"));
                }
                return add(json::Value(it->second), it->second.is_structured(), positionOf(e));
            }
            default:
                return {};
        }
    }

    std::vector<json::Value> take() { return std::move(docs_); }

private:
    // haveKey and key matter for mappings only: they hold a key that has been read and still waits
    // for its value.
    struct Frame {
        enum Kind { Doc, Map, Seq } kind;
        json::Value value;
        std::string anchor;
        Position start;
        bool haveKey = false;
        std::string key;
    };

    // A core tag decides first, then the style, and only untagged plain text is resolved by its
    // look. So "!!str 12" and a quoted "12" both stay strings, while a bare 12 goes to
    // resolvePlainScalar.
    Result<json::Value> scalar(fy_event* e) {
        fy_token* tok = e->scalar.value;
        std::string_view raw = tokenText(tok);
        std::string_view tag = coreTag(e->scalar.tag);
        auto typed = [&](std::optional<json::Value> v) -> Result<json::Value> {
            if (v) return *std::move(v);
            return fail(errorAt(positionOf(e), fmt::format("cannot read {} as !!{}", text::quote(raw), tag)));
        };
        if (tag == "str") return json::Value(std::string(raw));
        if (tag == "int") return typed(parseInt(raw));
        if (tag == "bool") return typed(parseBool(raw));
        if (tag == "null") return typed(parseNull(raw));
        if (tag == "float") {
            // Whole numbers are tried first and widened, so "!!float 3" gives the floating-point
            // 3.0, not an integer.
            if (auto i = parseInt(raw)) return json::Value(i->get<double>());
            return typed(parseFloat(raw));
        }
        if (tag == "map" || tag == "seq") {
            return fail(errorAt(positionOf(e), fmt::format("cannot read a scalar as !!{}", tag)));
        }
        // Any other tag (including the non-specific "!") leaves the text as is.
        if (e->scalar.tag != nullptr || fy_token_scalar_style(tok) != FYSS_PLAIN) {
            return json::Value(std::string(raw));
        }
        return resolvePlainScalar(raw, opts_.timestamps);
    }

    // Puts a finished value into the innermost open frame. In a mapping, calls alternate between
    // key and value: for "a: 1" the first call stores "a" as the key, the second files 1 under it.
    // The complex flag counts only when the value stands as a key.
    Status add(json::Value v, bool complex, Position at) {
        if (frames_.empty()) return {};
        Frame& parent = frames_.back();
        switch (parent.kind) {
            case Frame::Doc: parent.value = std::move(v); return {};
            case Frame::Seq: parent.value.push_back(std::move(v)); return {};
            case Frame::Map:
                if (parent.haveKey) {
                    parent.value[parent.key] = std::move(v);
                    parent.haveKey = false;
                    return {};
                }
                if (complex) return fail(errorAt(at, "mapping key is a mapping or a sequence"));
                parent.key = keyText(v);
                // Keys are compared by their text, and before the value is read, so the assignment
                // above always creates a new member and never overwrites one.
                if (parent.value.contains(parent.key)) {
                    return fail(errorAt(at, fmt::format("duplicate key {}", text::quote(parent.key))));
                }
                parent.haveKey = true;
                return {};
        }
        return {};
    }

    ReadOptions opts_;
    std::vector<Frame> frames_;
    std::map<std::string, json::Value> anchors_;
    size_t aliasNodes_ = 0;
    std::vector<json::Value> docs_;
};

// Reports only the first collected error, cut to its first line. Its line and column are used as
// they come, without the 1 that positionOf adds.
Error libraryError(fy_diag* diag) {
    void* it = nullptr;
    if (fy_diag_error* de = fy_diag_errors_iterate(diag, &it); de != nullptr) {
        std::string msg = de->msg != nullptr ? de->msg : "invalid YAML";
        if (auto nl = msg.find('\n'); nl != std::string::npos) msg.resize(nl);
        return errorAt(Position{de->line, de->column}, text::trimSpace(msg));
    }
    return Error("yaml: invalid YAML");
}

}  // namespace

// A shortcut that gives up is no error: the library reads the same text from the start, and any
// error message comes from there.
Result<std::vector<json::Value>> readAll(std::string_view input, const ReadOptions& opts) {
    if (auto docs = readBlockShortcut(input, opts)) return std::move(*docs);
    return readWithLibrary(input, opts);
}

Result<std::vector<json::Value>> readWithLibrary(std::string_view input, const ReadOptions& opts) {
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    dcfg.output_fn = discardDiagnostics;
    dcfg.colorize = false;
    std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
    if (!diag) return fail(Error("yaml: cannot create the parser diagnostics"));
    // Without this the diag object keeps no errors, and libraryError could only give its general
    // message.
    fy_diag_set_collect_errors(diag.get(), true);

    if (auto st = checkText(input); !st) return fail(std::move(st.error()));

    fy_parse_cfg pcfg{};
    pcfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    pcfg.diag = diag.get();
    // Declared after diag, so it is destroyed first, while the diagnostics it points to still
    // exist.
    std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&pcfg));
    if (!parser) return fail(Error("yaml: cannot create the parser"));
    // The parser reads the text in place, so input must stay valid until the parser is gone.
    if (fy_parser_set_string(parser.get(), input.data(), input.size()) != 0) {
        return fail(Error("yaml: cannot read the input"));
    }

    Builder builder(opts);
    bool ended = false;
    Position last{1, 1};
    for (;;) {
        Event ev(parser.get(), fy_parser_parse(parser.get()));
        // No event can mean the end of the stream or a failure; the checks after the loop tell
        // them apart.
        if (ev.get() == nullptr) break;
        last = positionOf(ev.get());
        if (ev.get()->type == FYET_STREAM_END) ended = true;
        if (auto st = builder.handle(ev.get()); !st) return fail(std::move(st.error()));
    }
    // Asked before the check on ended, so that the library's own message and position win over the
    // general one.
    if (fy_parser_get_stream_error(parser.get())) return fail(libraryError(diag.get()));
    // Whatever stopped the parser, a stream that did not reach its end was not
    // read whole: never hand back the part before the stop.
    if (!ended) return fail(errorAt(last, "the stream was not read to its end"));
    return builder.take();
}

Result<json::Value> readOne(std::string_view input, const ReadOptions& opts) {
    auto docs = readAll(input, opts);
    if (!docs) return fail(std::move(docs.error()));
    if (docs->size() > 1) return fail(errorf("yaml: expected one document, found {}", docs->size()));
    // A stream without documents, such as an empty one, counts as null here, while readAll returns
    // an empty list for it.
    if (docs->empty()) return json::Value(nullptr);
    return std::move(docs->front());
}

}  // namespace kivo::yaml
