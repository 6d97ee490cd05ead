#pragma once
// A temporary workspace for the lint command tests: WORKING files written
// through the two-document writer, index entries and STATE entries. While it
// lives, --workspace points at it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cli/globals.hpp"
#include "cli/invocation.hpp"
#include "core/timefmt.hpp"
#include "dualdoc/dualdoc.hpp"
#include "workspace/workspace.hpp"

namespace lint_test {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        std::string t = (fs::temp_directory_path() / "kivo-lint-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

struct TempWorkspace {
    TempDir dir;
    kivo::workspace::Workspace ws;
    kivo::workspace::Index index;
    std::string savedFlag;

    explicit TempWorkspace(bool create = true) {
        savedFlag = kivo::cli::globals().workspace;
        kivo::cli::mutableGlobals().workspace = dir.path.string();
        if (create) {
            auto w = kivo::workspace::Init(dir.path.string(), 1, "http://127.0.0.1:1");
            EXPECT_TRUE(w) << (w ? "" : w.error().text());
            if (w) ws = *w;
        }
    }
    ~TempWorkspace() { kivo::cli::mutableGlobals().workspace = savedFlag; }

    // Writes a WORKING file and tracks it in the index; gives its full path.
    std::string add(const std::string& rel, const std::string& kind, std::int64_t id, const kivo::json::Value& body) {
        kivo::json::Value header = {{"kind", kind}, {"kivo", "v2"}, {"tenantId", 1}, {"id", id}};
        return addRaw(rel, kind, id, header, body);
    }
    std::string addRaw(const std::string& rel, const std::string& kind, std::int64_t id,
                       const kivo::json::Value& header, const kivo::json::Value& body) {
        auto bytes = kivo::dualdoc::EncodeBytes({header, body});
        EXPECT_TRUE(bytes);
        fs::path p = dir.path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << *bytes;
        index.pathToRef[rel] = kivo::workspace::ResourceRef{kind, id};
        index.refToPath[kind + ":" + std::to_string(id)] = rel;
        EXPECT_TRUE(ws.SaveIndex(index));
        return p.string();
    }
    void state(const std::string& kind, std::int64_t id, const kivo::json::Value& body) {
        kivo::workspace::StateEntry e;
        e.schemaVersion = 1;
        e.kind = kind;
        e.id = id;
        e.fetchedAt = kivo::timefmt::nowUTC();
        e.hash = "0";
        e.payload.header = {{"kind", kind}, {"id", id}};
        e.payload.body = body;
        e.linkPath = index.refToPath[kind + ":" + std::to_string(id)];
        EXPECT_TRUE(ws.SaveState(e));
    }
};

// A run of `kivo lint` with the given arguments: the Invocation the lint
// functions are handed. Its workspace is the one --workspace names when the
// run first asks for it.
class LintRun {
public:
    explicit LintRun(std::vector<std::string> args = {}) : inv_(cmd_, std::move(args)) {}
    kivo::cli::Invocation& inv() { return inv_; }

private:
    kivo::cli::Command cmd_;
    kivo::cli::Invocation inv_;
};

}  // namespace lint_test
