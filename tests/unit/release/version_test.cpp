// Release numbers, their order and the change notes between two releases.
#include <gtest/gtest.h>

#include "release/release.hpp"

namespace kivo::release {
namespace {

// Checks the release number functions with plain strings and no files or network. parseVersion is
// the strict base; isNewer, headerVersion and notesAbove are then checked on text that is and is
// not a release number.
TEST(ReleaseVersion, ParsesOnlyThreeNonNegativeIntegers) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t major, minor, patch;
    };
    // One leading v and surrounding white space are accepted. The last entry is made of digits
    // only but exceeds what 64 bits can hold, so it must be refused and not wrap round.
    const Case cases[] = {
        {"1.2.3", true, 1, 2, 3},
        {"v1.10.0", true, 1, 10, 0},
        {"  1.2.3\n", true, 1, 2, 3},
        {"0.0.0", true, 0, 0, 0},
        {"1.2", false, 0, 0, 0},
        {"1.2.3-rc1", false, 0, 0, 0},
        {"dev", false, 0, 0, 0},
        {"latest", false, 0, 0, 0},
        {"vv1.2.3", false, 0, 0, 0},
        {"1.-2.3", false, 0, 0, 0},
        {"1..3", false, 0, 0, 0},
        {"1.2.3.4", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"99999999999999999999999.0.0", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto v = parseVersion(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        // A refused text has no value, so reading the parts below would be invalid.
        if (!c.ok) continue;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
    }
}

TEST(ReleaseVersion, NewerComparesNumerically) {
    // As text "1.10.0" sorts before "1.9.9"; compared as numbers, 10 is above 9.
    EXPECT_TRUE(isNewer("v1.10.0", "1.9.9"));
    EXPECT_FALSE(isNewer("1.2.3", "v1.2.3"));
    EXPECT_TRUE(isNewer("2.0.0", "1.99.99"));
    EXPECT_TRUE(isNewer("1.2.10", "1.2.9"));
    EXPECT_FALSE(isNewer("1.2.9", "1.2.10"));
    // A side that does not parse is never newer nor older.
    EXPECT_FALSE(isNewer("1.2.0", "dev"));
    EXPECT_FALSE(isNewer("dev", "1.2.0"));
    EXPECT_FALSE(isNewer("", "1.0.0"));
}

TEST(ReleaseVersion, HeaderVersionIsTheFirstWordAfterTheHashes) {
    EXPECT_EQ(headerVersion("## 1.3.0"), "1.3.0");
    EXPECT_EQ(headerVersion("## v1.2.1 (fixes)"), "v1.2.1");
    // A header whose first word is no release number gives an empty string, as does a line without
    // hashes.
    EXPECT_EQ(headerVersion("## Unreleased"), "");
    EXPECT_EQ(headerVersion("text 1.2.3"), "");
}

TEST(ReleaseVersion, NotesAboveKeepTheSectionsOfNewerReleases) {
    const std::string changelog =
        "# Changelog\n"
        "intro line\n"
        "## 1.3.0\n"
        "- three\n"
        "\n"
        "## v1.2.1 (fixes)\n"
        "- fix\n"
        "## Unreleased notes\n"
        "- hidden\n"
        "## 1.2.0\n"
        "- two\n"
        "## 1.1.0\n"
        "- one\n";
    // Against 1.2.0 the sections 1.3.0 and 1.2.1 are kept. The unreleased section is dropped with
    // its lines, and 1.2.0 itself is not newer. The blank line between sections stays, while the
    // newline at the end goes.
    EXPECT_EQ(notesAbove(changelog, "1.2.0"), "## 1.3.0\n- three\n\n## v1.2.1 (fixes)\n- fix");
    EXPECT_EQ(notesAbove(changelog, "1.3.0"), "");
    // Nothing counts as newer than a version that does not parse, so no notes are given.
    EXPECT_EQ(notesAbove(changelog, "dev"), "");
    // Lines before the first header are never kept.
    EXPECT_EQ(notesAbove("intro\n## 2.0.0\nnew", "1.0.0"), "## 2.0.0\nnew");
}

}  // namespace
}  // namespace kivo::release
