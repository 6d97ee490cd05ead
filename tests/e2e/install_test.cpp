// scripts/install: the completion scripts land in folders the shells of this
// system search for the prefix. The shells are asked for their own search
// paths; the install goes to a staging folder (DESTDIR).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.hpp"
#include "harness.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

// The folders a shell lists for its completion functions, one per line.
std::vector<std::string> searchedFolders(const std::vector<std::string>& argv, const fs::path& home) {
    RunResult r = runProgram(argv, {.env = {{"HOME", home.string()}}});
    EXPECT_EQ(r.status, 0) << r.err;
    return kivo::text::split(kivo::text::trimSpace(r.out), '\n');
}

TEST(Install, CompletionScriptsGoWhereTheShellsLook) {
    for (const char* shell : {"/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!fs::exists(shell)) GTEST_SKIP() << shell << " is not installed";
    }
    TempDir tmp;
    const fs::path source = binaryFromEnv("KIVO_SOURCE_DIR");
    const fs::path built = fs::path(binaryFromEnv("KIVO_BIN")).parent_path();
    const auto zsh = searchedFolders({"/usr/bin/zsh", "-fc", "print -l $fpath"}, tmp.path());
    const auto fish =
        searchedFolders({"/usr/bin/fish", "-c", "printf '%s\\n' $fish_complete_path"}, tmp.path());
    for (const std::string prefix : {"/usr", "/usr/local"}) {
        SCOPED_TRACE(prefix);
        const fs::path stage = tmp.path() / (prefix == "/usr" ? "stage-usr" : "stage-usr-local");
        RunResult r = runProgram({(source / "scripts/install").string(), built.string(), prefix, stage.string()}, {});
        ASSERT_EQ(r.status, 0) << r.err;
        auto installedIn = [&](const std::vector<std::string>& folders, const std::string& file) {
            for (const auto& f : folders) {
                if (!f.empty() && fs::exists(stage / fs::path(f).relative_path() / file)) return f;
            }
            return std::string();
        };
        EXPECT_NE(installedIn(zsh, "_kivo"), "") << "zsh searches none of the folders holding _kivo";
        EXPECT_NE(installedIn(fish, "kivo.fish"), "") << "fish searches none of the folders holding kivo.fish";
        EXPECT_TRUE(fs::exists(stage / fs::path(prefix).relative_path() / "bin/kivo"));
    }
}

}  // namespace
