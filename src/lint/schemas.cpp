/*
 * Serves the schemas embedded in the program, raw or compiled. loadSchema answers from a
 * mutex-guarded map; on a miss it has a fresh compiler register the embedded .json files under the
 * base URI and compile the one named after the kind. References between schemas resolve inside
 * that registry, with embeddedLoad as the fallback for a URI nobody registered. supportedKinds and
 * SchemaJSON read the embedded list directly and never touch the cache.
 */
#include "lint/schemas.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/embedded.hpp"
#include "core/text.hpp"
#include "lint/lint.hpp"

namespace kivo::lint {

namespace {

constexpr std::string_view kSuffix = ".schema.json";

const embedded::File* findFile(std::string_view name) {
    for (const auto& f : embedded::schemas())
        if (f.path == name) return &f;
    return nullptr;
}

// Entries are added by loadSchema and never erased or replaced, so the raw pointers it returns
// stay valid while other kinds are inserted. The transparent std::less<> lets find take a
// string_view without building a string.
struct Cache {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<schema::CompiledSchema>, std::less<>> byKind;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Registers all .json files rather than just the wanted one, so that a $ref from one schema to
// another finds its target. The price is that one file that does not parse makes every kind fail
// to compile.
kivo::Result<schema::CompiledSchema> compileKind(std::string_view kind) {
    schema::Compiler compiler;
    compiler.setLoader(embeddedLoad);
    std::string base(schemaBaseUri());
    for (const auto& f : embedded::schemas()) {
        if (!text::endsWith(f.path, ".json")) continue;
        auto doc = json::parse(f.bytes);
        if (!doc) return fail(wrap(std::move(doc.error()), fmt::format("lint: parse {}", f.path)));
        if (auto st = compiler.addResource(base + std::string(f.path), std::move(*doc)); !st)
            return fail(wrap(std::move(st.error()), fmt::format("lint: register {}", f.path)));
    }
    auto compiled = compiler.compile(base + std::string(kind) + std::string(kSuffix));
    if (!compiled) return fail(wrap(std::move(compiled.error()), fmt::format("lint: compile {} schema", kind)));
    return compiled;
}

}  // namespace

std::string_view schemaBaseUri() { return KIVO_SCHEMA_BASE_URI; }

kivo::Result<json::Value> embeddedLoad(const std::string& uri) {
    std::string_view base = schemaBaseUri();
    if (!text::startsWith(uri, base))
        return fail(errorf("lint: cannot fetch schema {} (only {}* is allowed)", text::quote(uri), base));
    // What follows the base is the embedded path itself, the reverse of how compileKind builds its
    // URIs.
    std::string name = uri.substr(base.size());
    const embedded::File* f = findFile(name);
    if (!f) return fail(errorf("lint: embed read {}: file does not exist", name));
    auto doc = json::parse(f->bytes);
    if (!doc) return fail(wrap(std::move(doc.error()), fmt::format("lint: embed read {}", name)));
    return doc;
}

std::vector<std::string> supportedKinds() {
    std::vector<std::string> kinds;
    for (const auto& f : embedded::schemas()) {
        // Only top-level files name a kind: "app-dashboard.schema.json" gives "app-dashboard",
        // while a path containing "/" is skipped.
        if (f.path.find('/') != std::string_view::npos || !text::endsWith(f.path, kSuffix)) continue;
        std::string kind(f.path.substr(0, f.path.size() - kSuffix.size()));
        if (kind != "shared") kinds.push_back(std::move(kind));
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

kivo::Result<std::string_view> SchemaJSON(std::string_view kind) {
    const embedded::File* f = findFile(std::string(kind) + std::string(kSuffix));
    if (!f) return fail(errorf("lint: no schema for kind {}", text::quote(kind)));
    return f->bytes;
}

kivo::Result<const schema::CompiledSchema*> loadSchema(std::string_view kind) {
    Cache& c = cache();
    // The lock is held through the compilation as well, so two threads asking for the same new
    // kind compile it once; requests for other kinds wait meanwhile.
    std::lock_guard lock(c.mu);
    if (auto it = c.byKind.find(kind); it != c.byKind.end()) return it->second.get();
    if (!findFile(std::string(kind) + std::string(kSuffix)) || kind == "shared" ||
        kind.find('/') != std::string_view::npos)
        return fail(errorf("lint: no schema for kind {}", text::quote(kind)));
    auto compiled = compileKind(kind);
    if (!compiled) return fail(std::move(compiled.error()));
    auto [it, _] = c.byKind.emplace(std::string(kind), std::make_unique<schema::CompiledSchema>(std::move(*compiled)));
    return it->second.get();
}

}  // namespace kivo::lint
