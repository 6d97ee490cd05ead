// Compiles schema documents into Nodes. Every registered document is scanned
// once for the identifiers it declares ($id, $anchor); a $ref is resolved
// against the base URI in force where it appears and compiled on the spot, so
// recursive references end at the node already being built.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "core/text.hpp"
#include "lint/schema_node.hpp"
#include "lint/uri.hpp"
#include "lint/validator.hpp"

namespace kivo::lint::schema {

namespace {

struct Document {
    json::Value root;
};

// A place inside a registered document: its index and an escaped JSON pointer.
struct Location {
    size_t doc = 0;
    std::string pointer;
    // Identifies a schema by position: document 0 with pointer "/$defs/a" gives "0:/$defs/a". The
    // pointer has to be in escaped form, or the same place would get two keys.
    std::string key() const { return std::to_string(doc) + ":" + pointer; }
};

// Works in one pass, so the "~" of an escape just written is not escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string escapeToken(std::string_view t) {
    std::string out;
    for (char c : t) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out.push_back(c);
    }
    return out;
}

// Decodes in one pass, so "~01" becomes "~1" and not "/". A "~" not followed by 0 or 1 is kept.
std::string unescapeToken(std::string_view t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '~' && i + 1 < t.size() && (t[i + 1] == '0' || t[i + 1] == '1')) {
            out.push_back(t[i + 1] == '0' ? '~' : '/');
            ++i;
        } else {
            out.push_back(t[i]);
        }
    }
    return out;
}

// Keywords whose value is one subschema, a list of them, or a map of them.
const std::set<std::string, std::less<>> kSingle = {
    "additionalProperties", "propertyNames", "items", "not", "if", "then", "else",
    "contains", "unevaluatedProperties", "unevaluatedItems", "contentSchema"};
const std::set<std::string, std::less<>> kList = {"prefixItems", "allOf", "anyOf", "oneOf"};
const std::set<std::string, std::less<>> kMap = {"$defs", "definitions", "properties",
                                                 "patternProperties", "dependentSchemas"};

// Assertions and applicators this validator does not implement: a schema
// using one is refused rather than silently accepting everything.
const std::set<std::string, std::less<>> kUnsupported = {
    "contains", "minContains", "maxContains", "unevaluatedProperties", "unevaluatedItems",
    "$dynamicRef", "$recursiveRef", "format"};

}  // namespace

// Works in two stages. add scans a document and fills resources, anchors and baseAt; compileAt
// then reads those maps and fills arena and compiled. The stages can interleave, because a $ref
// met while compiling may make locate load and add another document.
struct Compiler::Impl {
    Loader loader;
    // A deque, because push_back leaves existing elements where they are: fill holds references
    // into one document while a nested $ref may append another.
    std::deque<Document> docs;
    std::map<std::string, Location> resources;  // absolute URI without fragment -> resource root
    std::map<std::string, Location> anchors;    // "uri#name" -> schema
    std::map<std::string, std::string> baseAt;  // location key -> base URI in force there
    // Nodes point at each other by address, so the container must not move them as it grows.
    // Ownership is shared with each CompiledSchema, which can therefore outlive the compiler.
    std::shared_ptr<std::deque<Node>> arena = std::make_shared<std::deque<Node>>();
    std::map<std::string, const Node*> compiled;  // location key -> node

    void scan(size_t doc, const json::Value& v, const std::string& pointer, std::string base);
    Status add(const std::string& uri, json::Value document);
    kivo::Result<Location> locate(const std::string& base, std::string_view ref);
    kivo::Result<const json::Value*> navigate(const Location& loc);
    std::string baseOf(const Location& loc);
    kivo::Result<const Node*> compileAt(const Location& loc);
    Status fill(Node& node, const json::Value& s, const Location& loc, const std::string& base);
    kivo::Result<const Node*> sub(const Location& loc, std::string_view kw);
    kivo::Result<const Node*> sub(const Location& loc, std::string_view kw, std::string_view member);
};

// Records the identifiers and base URIs of v and the subschemas below it. base is passed by value,
// so an $id affects its own subtree and not its siblings.
void Compiler::Impl::scan(size_t doc, const json::Value& v, const std::string& pointer,
                          std::string base) {
    Location here{doc, pointer};
    if (v.is_object()) {
        if (auto it = v.find("$id"); it != v.end() && it->is_string()) {
            // An $id is resolved against the enclosing base: "shared.json" inside "x:/s/flow.json"
            // gives "x:/s/shared.json". emplace keeps the first owner of a URI, so a root $id that
            // repeats the registered URI changes nothing.
            base = splitFragment(resolveUri(base, it->get<std::string>())).first;
            resources.emplace(base, here);
        }
        if (auto it = v.find("$anchor"); it != v.end() && it->is_string())
            anchors.emplace(base + "#" + it->get<std::string>(), here);
        if (auto it = v.find("$dynamicAnchor"); it != v.end() && it->is_string())
            anchors.emplace(base + "#" + it->get<std::string>(), here);
        // Recorded after $id has been applied, because the new base also governs a $ref in the
        // same object.
        baseAt[here.key()] = base;
        // Descends only through keywords that hold subschemas, so an "$id" inside const or enum
        // data is not taken for an identifier. For the map keywords it goes straight to the
        // values, so a property that happens to be named "$id" is not one either.
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& kw = it.key();
            std::string p = pointer + "/" + escapeToken(kw);
            if (kSingle.contains(kw)) {
                scan(doc, *it, p, base);
            } else if (kList.contains(kw) && it->is_array()) {
                for (size_t i = 0; i < it->size(); ++i) scan(doc, (*it)[i], p + "/" + std::to_string(i), base);
            } else if (kMap.contains(kw) && it->is_object()) {
                for (auto m = it->begin(); m != it->end(); ++m) scan(doc, *m, p + "/" + escapeToken(m.key()), base);
            }
        }
    } else if (v.is_boolean()) {
        baseAt[here.key()] = base;
    }
}

Status Compiler::Impl::add(const std::string& uri, json::Value document) {
    auto plain = splitFragment(uri).first;
    // A URI already claimed by an $id in an earlier document counts as registered too. The test
    // comes before the document is stored, so a refusal changes nothing.
    if (resources.contains(plain)) return fail(errorf("resource {} already registered", plain));
    docs.push_back(Document{std::move(document)});
    size_t idx = docs.size() - 1;
    // The given URI is entered before the scan. If the root declares a different $id, both URIs
    // then lead to the same root.
    resources.emplace(plain, Location{idx, ""});
    scan(idx, docs.back().root, "", plain);
    return {};
}

// Turns a reference into a place, asking the loader only for a URI that is not yet known. A JSON
// pointer is not checked here; navigate reports one that leads nowhere.
kivo::Result<Location> Compiler::Impl::locate(const std::string& base, std::string_view ref) {
    auto [uri, fragment] = splitFragment(resolveUri(base, ref));
    auto res = resources.find(uri);
    if (res == resources.end()) {
        if (!loader) return fail(errorf("no schema document at {}", text::quote(uri)));
        auto doc = loader(uri);
        if (!doc) return fail(std::move(doc.error()));
        if (auto st = add(uri, std::move(*doc)); !st) return fail(std::move(st.error()));
        // add has stored the document under this URI, which has no fragment at this point, so the
        // second lookup finds it.
        res = resources.find(uri);
    }
    // Percent escapes are the outer encoding and go first: "/%24defs/a" becomes "/$defs/a". The
    // "~" escapes stay for navigate, which needs them to split the pointer.
    fragment = percentDecode(fragment);
    if (fragment.empty()) return res->second;
    // The pointer is relative to the resource, which may itself lie inside a document. For a
    // resource at "/$defs/b", the fragment "/properties/x" gives "/$defs/b/properties/x".
    if (fragment[0] == '/') return Location{res->second.doc, res->second.pointer + fragment};
    auto a = anchors.find(uri + "#" + fragment);
    if (a == anchors.end()) return fail(errorf("no anchor {} in {}", text::quote(fragment), text::quote(uri)));
    return a->second;
}

// Follows the pointer from the document root one token at a time. The returned address points into
// docs and is not a copy.
kivo::Result<const json::Value*> Compiler::Impl::navigate(const Location& loc) {
    const json::Value* v = &docs[loc.doc].root;
    if (loc.pointer.empty()) return v;
    // The first slash is dropped because it would yield an empty token. Splitting comes before
    // unescaping, so "a~1b" stays one token and then names the member "a/b".
    auto tokens = text::split(std::string_view(loc.pointer).substr(1), '/');
    for (const auto& raw : tokens) {
        std::string t = unescapeToken(raw);
        if (v->is_object()) {
            auto it = v->find(t);
            if (it == v->end()) return fail(errorf("no member {} in the schema", text::quote(t)));
            v = &*it;
        } else if (v->is_array()) {
            // An array token must be a decimal index inside the array; the sign is checked before
            // the cast to size_t, which would turn -1 into a huge index.
            auto i = text::parseInt64(t);
            if (!i || *i < 0 || static_cast<size_t>(*i) >= v->size())
                return fail(errorf("no item {} in the schema", text::quote(t)));
            v = &(*v)[static_cast<size_t>(*i)];
        } else {
            return fail(errorf("cannot follow {} into a scalar", text::quote(t)));
        }
    }
    return v;
}

// Climbs from the location towards the root until it meets a place that scan recorded. This serves
// a $ref into a part scan does not enter, for example below an unknown keyword, which takes the
// base of its nearest recorded ancestor. Each round drops one token, so the loop ends at the empty
// pointer at the latest.
std::string Compiler::Impl::baseOf(const Location& loc) {
    std::string p = loc.pointer;
    for (;;) {
        auto it = baseAt.find(Location{loc.doc, p}.key());
        if (it != baseAt.end()) return it->second;
        if (p.empty()) return "";
        p.erase(p.rfind('/'));
    }
}

// Compiles each location once; later requests get the same node, so schemas reached through
// several references share it.
kivo::Result<const Node*> Compiler::Impl::compileAt(const Location& loc) {
    std::string key = loc.key();
    if (auto it = compiled.find(key); it != compiled.end()) return it->second;
    auto v = navigate(loc);
    if (!v) return fail(std::move(v.error()));
    Node& node = arena->emplace_back();
    // The node is entered before its keywords are compiled. When the items of "/$defs/tree" refer
    // back to "/$defs/tree", the inner call finds this entry and returns the address, where
    // otherwise it would recurse without end. That node may still be incomplete, so during
    // compilation its address may be stored but its contents not relied on.
    compiled.emplace(key, &node);
    std::string base = baseOf(loc);
    node.location = splitFragment(base).first + "#" + loc.pointer;
    if ((*v)->is_boolean()) {
        node.boolean = (*v)->get<bool>();
        return &node;
    }
    if (!(*v)->is_object()) return fail(errorf("{}: a schema must be an object or a boolean", node.location));
    // Every enclosing schema adds its own location to the error, so the message traces the way
    // from the outer schema to the failing one.
    if (auto st = fill(node, **v, loc, base); !st) return fail(wrap(std::move(st.error()), node.location));
    return &node;
}

// Extends the pointer by a keyword and compiles what is there; the other overload adds a member
// name or list index. Both escape their tokens, so property "a/b" is found at "/properties/a~1b".
kivo::Result<const Node*> Compiler::Impl::sub(const Location& loc, std::string_view kw) {
    return compileAt(Location{loc.doc, loc.pointer + "/" + escapeToken(kw)});
}

kivo::Result<const Node*> Compiler::Impl::sub(const Location& loc, std::string_view kw,
                                              std::string_view member) {
    return compileAt(Location{loc.doc, loc.pointer + "/" + escapeToken(kw) + "/" + escapeToken(member)});
}

namespace {

kivo::Result<unsigned> typeBit(const json::Value& name) {
    static const std::map<std::string, unsigned, std::less<>> bits = {
        {"null", TypeNull},     {"boolean", TypeBoolean}, {"number", TypeNumber},
        {"integer", TypeInteger}, {"string", TypeString}, {"array", TypeArray},
        {"object", TypeObject}};
    if (name.is_string()) {
        if (auto it = bits.find(name.get<std::string>()); it != bits.end()) return it->second;
    }
    return fail(errorf("invalid type {}", json::write(name)));
}

// Reads a size limit in whichever numeric form the parser produced: 3 and 3.0 both give 3, while
// -1 and 2.5 are refused.
kivo::Result<std::size_t> count(const json::Value& v, std::string_view kw) {
    if (v.is_number_unsigned()) return v.get<std::size_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::size_t>(v.get<std::int64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The range is tested before the cast, because converting a double that does not fit the
        // target type is undefined. The comparison with the converted value then rejects
        // fractions.
        if (d >= 0 && d < 1e18 && d == static_cast<double>(static_cast<std::size_t>(d)))
            return static_cast<std::size_t>(d);
    }
    return fail(errorf("{} must be a non-negative integer", kw));
}

kivo::Result<std::vector<std::string>> stringList(const json::Value& v, std::string_view kw) {
    if (!v.is_array()) return fail(errorf("{} must be a list of strings", kw));
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) return fail(errorf("{} must be a list of strings", kw));
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

// Translates the keywords of one schema object into n, compiling subschemas depth first. A missing
// keyword leaves the default of its field, and the first error stops the work. base is needed for
// $ref alone, since subschemas look up their own through compileAt.
Status Compiler::Impl::fill(Node& n, const json::Value& s, const Location& loc, const std::string& base) {
    // Refused keywords are looked for before anything is compiled. A keyword that is neither
    // refused nor handled below, such as title, is ignored.
    for (auto it = s.begin(); it != s.end(); ++it)
        if (kUnsupported.contains(it.key())) return fail(errorf("unsupported keyword {}", it.key()));

    // The four helpers share one convention: an absent keyword is a success that leaves the output
    // untouched, so the calls below need no test for presence.
    auto assign = [&](const Node*& slot, std::string_view kw) -> Status {
        if (!s.contains(kw)) return {};
        auto r = sub(loc, kw);
        if (!r) return fail(std::move(r.error()));
        slot = *r;
        return {};
    };
    auto list = [&](std::vector<const Node*>& out, std::string_view kw) -> Status {
        auto it = s.find(kw);
        if (it == s.end()) return {};
        if (!it->is_array() || it->empty()) return fail(errorf("{} must be a non-empty list", kw));
        for (size_t i = 0; i < it->size(); ++i) {
            // The index becomes a pointer token, so list items use the same path as named members,
            // and navigate turns it back into a number.
            auto r = sub(loc, kw, std::to_string(i));
            if (!r) return fail(std::move(r.error()));
            out.push_back(*r);
        }
        return {};
    };
    auto number = [&](std::optional<json::Value>& out, std::string_view kw) -> Status {
        auto it = s.find(kw);
        if (it == s.end()) return {};
        if (!it->is_number()) return fail(errorf("{} must be a number", kw));
        out = *it;
        return {};
    };
    auto size = [&](std::optional<std::size_t>& out, std::string_view kw) -> Status {
        auto it = s.find(kw);
        if (it == s.end()) return {};
        auto c = count(*it, kw);
        if (!c) return fail(std::move(c.error()));
        out = *c;
        return {};
    };

    if (auto it = s.find("type"); it != s.end()) {
        if (it->is_array()) {
            for (const auto& t : *it) {
                auto b = typeBit(t);
                if (!b) return fail(std::move(b.error()));
                // A list of types becomes a union of bits: ["string", "null"] gives 16 | 1 = 17.
                n.types |= *b;
            }
        } else {
            auto b = typeBit(*it);
            if (!b) return fail(std::move(b.error()));
            n.types = *b;
        }
    }
    // The optional keeps "const": null, which holds a JSON null, apart from a schema without
    // const.
    if (auto it = s.find("const"); it != s.end()) n.constValue = *it;
    if (auto it = s.find("enum"); it != s.end()) {
        if (!it->is_array()) return fail(errorf("enum must be a list"));
        n.enumValues = std::vector<json::Value>(it->begin(), it->end());
    }
    if (auto it = s.find("$ref"); it != s.end()) {
        if (!it->is_string()) return fail(errorf("$ref must be a string"));
        // May load and register another document. Keywords beside $ref are still compiled
        // afterwards, since nothing returns here on success.
        auto target = locate(base, it->get<std::string>());
        if (!target) return fail(wrap(std::move(target.error()), "$ref " + text::quote(it->get<std::string>())));
        auto r = compileAt(*target);
        if (!r) return fail(std::move(r.error()));
        n.ref = *r;
    }

    // objects
    if (auto it = s.find("required"); it != s.end()) {
        auto r = stringList(*it, "required");
        if (!r) return fail(std::move(r.error()));
        n.required = std::move(*r);
    }
    if (auto it = s.find("dependentRequired"); it != s.end()) {
        if (!it->is_object()) return fail(errorf("dependentRequired must be an object"));
        for (auto m = it->begin(); m != it->end(); ++m) {
            auto r = stringList(*m, "dependentRequired");
            if (!r) return fail(std::move(r.error()));
            n.dependentRequired.emplace_back(m.key(), std::move(*r));
        }
    }
    // Keywords whose value maps names to subschemas.
    for (auto [keyword, dest] :
         {std::pair{"dependentSchemas", &n.dependentSchemas}, std::pair{"properties", &n.properties}}) {
        auto it = s.find(keyword);
        if (it == s.end()) continue;
        if (!it->is_object()) return fail(errorf("{} must be an object", keyword));
        for (auto m = it->begin(); m != it->end(); ++m) {
            auto r = sub(loc, keyword, m.key());
            if (!r) return fail(std::move(r.error()));
            // Entries keep the iteration order of the JSON object. Node::property searches
            // properties by bisection, so that order must be sorted by name.
            dest->emplace_back(m.key(), *r);
        }
    }
    if (auto it = s.find("patternProperties"); it != s.end()) {
        if (!it->is_object()) return fail(errorf("patternProperties must be an object"));
        for (auto m = it->begin(); m != it->end(); ++m) {
            // The member name serves twice, as the regular expression and as the pointer token of
            // the subschema. An invalid expression fails the whole schema here rather than at
            // validation.
            auto p = Pattern::compile(m.key());
            if (!p) return fail(std::move(p.error()));
            auto r = sub(loc, "patternProperties", m.key());
            if (!r) return fail(std::move(r.error()));
            n.patternProperties.emplace_back(std::move(*p), *r);
        }
    }
    if (auto st = assign(n.additionalProperties, "additionalProperties"); !st) return st;
    if (auto st = assign(n.propertyNames, "propertyNames"); !st) return st;
    if (auto st = size(n.minProperties, "minProperties"); !st) return st;
    if (auto st = size(n.maxProperties, "maxProperties"); !st) return st;

    // arrays
    if (auto st = list(n.prefixItems, "prefixItems"); !st) return st;
    if (auto st = assign(n.items, "items"); !st) return st;
    if (auto st = size(n.minItems, "minItems"); !st) return st;
    if (auto st = size(n.maxItems, "maxItems"); !st) return st;
    if (auto it = s.find("uniqueItems"); it != s.end()) {
        if (!it->is_boolean()) return fail(errorf("uniqueItems must be a boolean"));
        n.uniqueItems = it->get<bool>();
    }

    // strings
    if (auto st = size(n.minLength, "minLength"); !st) return st;
    if (auto st = size(n.maxLength, "maxLength"); !st) return st;
    if (auto it = s.find("pattern"); it != s.end()) {
        if (!it->is_string()) return fail(errorf("pattern must be a string"));
        auto p = Pattern::compile(it->get<std::string>());
        if (!p) return fail(std::move(p.error()));
        n.pattern = std::move(*p);
    }

    // numbers
    if (auto st = number(n.minimum, "minimum"); !st) return st;
    if (auto st = number(n.maximum, "maximum"); !st) return st;
    if (auto st = number(n.exclusiveMinimum, "exclusiveMinimum"); !st) return st;
    if (auto st = number(n.exclusiveMaximum, "exclusiveMaximum"); !st) return st;
    if (auto st = number(n.multipleOf, "multipleOf"); !st) return st;
    // Zero and negative divisors are refused at this point, so a compiled node only holds a
    // positive one.
    if (n.multipleOf && !(n.multipleOf->get<double>() > 0)) return fail(errorf("multipleOf must be greater than 0"));

    // applicators
    if (auto st = assign(n.notSchema, "not"); !st) return st;
    if (auto st = list(n.allOf, "allOf"); !st) return st;
    if (auto st = list(n.anyOf, "anyOf"); !st) return st;
    if (auto st = list(n.oneOf, "oneOf"); !st) return st;
    // The three branches are compiled independently, so a then or else without an if is accepted
    // here.
    if (auto st = assign(n.ifSchema, "if"); !st) return st;
    if (auto st = assign(n.thenSchema, "then"); !st) return st;
    if (auto st = assign(n.elseSchema, "else"); !st) return st;
    return {};
}

const Node* Node::property(const std::string& name) const {
    // lower_bound stops at the first name that is not smaller, which can be a different one: with
    // "a" and "c" stored, a search for "b" lands on "c". The equality test turns that into null.
    auto it = std::lower_bound(properties.begin(), properties.end(), name,
                               [](const auto& p, const std::string& k) { return p.first < k; });
    return it != properties.end() && it->first == name ? it->second : nullptr;
}

Compiler::Compiler() : impl_(std::make_unique<Impl>()) {}
Compiler::~Compiler() = default;

// Has to be called before compile if a schema refers to documents that were not registered,
// because locate fails on an unknown URI when no loader is set.
void Compiler::setLoader(Loader loader) { impl_->loader = std::move(loader); }

Status Compiler::addResource(const std::string& uri, json::Value document) {
    return impl_->add(uri, std::move(document));
}

kivo::Result<CompiledSchema> Compiler::compile(const std::string& uri) {
    // The base is empty because the URI is already absolute. Going through locate lets the URI
    // carry a fragment and lets the loader supply the starting document too.
    auto loc = impl_->locate("", uri);
    if (!loc) return fail(std::move(loc.error()));
    auto node = impl_->compileAt(*loc);
    if (!node) return fail(std::move(node.error()));
    CompiledSchema out;
    // Sharing the arena keeps the nodes alive after the compiler is destroyed. compileKind relies
    // on this, since its compiler is a local variable. Schemas compiled by one compiler share a
    // single arena.
    out.arena_ = impl_->arena;
    out.root_ = *node;
    return out;
}

}  // namespace kivo::lint::schema
