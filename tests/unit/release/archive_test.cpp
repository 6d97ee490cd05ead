// Checksums and the extraction of release archives, hostile entries included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/digest.hpp"
#include "release/release.hpp"
#include "targz.hpp"

namespace kivo::release {
namespace {

using kivo::testing::makeTarGz;
using kivo::testing::makeZip;
using kivo::testing::TarEntry;
using Type = TarEntry::Type;

// Reads in binary mode so that contents compare byte for byte. A file that cannot be opened gives
// an empty string, which is why the tests compare with text that is not empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The zeroed
// struct makes a path that does not exist come out as mode 0.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Gives each test a fresh folder with two siblings: archives are unpacked into dest, and
// "../outside" from there reaches a folder that must stay empty.
class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-extract-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; afterwards tmpl holds the name of the folder that was created.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // Resolves links in the temporary path itself, so the only links below root are those a
        // test makes.
        root = fs::canonical(tmpl);
        dest = root / "release";
        outside = root / "outside";
        fs::create_directories(dest);
        fs::create_directories(outside);
    }
    // remove_all deletes a symbolic link itself and does not follow it.
    void TearDown() override { fs::remove_all(root); }

    fs::path root, dest, outside;
};

TEST(ReleaseChecksum, VerifiesTheArtifactLine) {
    const std::string bytes = "archive bytes";
    const std::string sum = kivo::testing::sha256Hex(bytes);
    // The sum from the test helper must agree with the digest under test before the lines below
    // build on it.
    EXPECT_EQ(*kivo::digest::sha256Hex(bytes), sum);
    std::string upper = sum;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string art = "KivoCLI-linux-amd64.tar.gz";
    EXPECT_TRUE(verifyChecksum(bytes, art, sum + "  " + art + "\n"));
    // The digest may be in upper case and the name may carry a leading "*". The malformed digest
    // in the line for another file does no harm.
    EXPECT_TRUE(verifyChecksum(bytes, art, "deadbeef  other.zip\n" + upper + " *" + art + "\n"));
    // Lines of another shape are passed over; the first matching line decides.
    EXPECT_TRUE(verifyChecksum(bytes, art, "x y " + art + "\n" + sum + "\t" + art));
    // The digest is right but stands beside another artifact's name, so it counts as missing, not
    // as a match.
    auto missing = verifyChecksum(bytes, art, sum + "  KivoCLI-linux-arm64.tar.gz\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "checksum não encontrado para " + art);
    auto wrong = verifyChecksum(bytes + "!", art, sum + "  " + art + "\n");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "checksum não confere para " + art);
    // The short "0000" still makes this the artifact's line, so the check fails there and the
    // correct digest on the next line is not used.
    EXPECT_FALSE(verifyChecksum(bytes, art, "0000  " + art + "\n" + sum + "  " + art));
}

// safeJoin is tested on names alone: the test creates none of these paths. Results come back
// normalised, without "." or "..", and without a final slash.
TEST(ReleaseArchive, SafeJoinKeepsEntriesInsideTheFolder) {
    const fs::path folder = "/tmp/kivo-update-abc";
    struct Case {
        const char* name;
        const char* want;  // nullptr: refused
    };
    // ".." is allowed as long as the result stays inside: "./skill/../kivo" does, "skill/../../x"
    // climbs one level too far. The last row resolves to a sibling whose name begins with the
    // folder's own name, so a plain text prefix comparison would wrongly accept it.
    const Case cases[] = {
        {"kivo", "/tmp/kivo-update-abc/kivo"},
        {"skill/SKILL.md", "/tmp/kivo-update-abc/skill/SKILL.md"},
        {"./skill/../kivo", "/tmp/kivo-update-abc/kivo"},
        {"skill/", "/tmp/kivo-update-abc/skill"},
        {".", "/tmp/kivo-update-abc"},
        {"../x", nullptr},
        {"skill/../../x", nullptr},
        {"/etc/passwd", nullptr},
        {"..", nullptr},
        {"../kivo-update-abc-evil/x", nullptr},
    };
    for (const auto& c : cases) {
        auto got = safeJoin(folder, c.name);
        if (c.want) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(got->string(), c.want);
        } else {
            ASSERT_FALSE(got) << c.name;
            // The message quotes the entry name as the archive gives it, not the joined path.
            EXPECT_EQ(got.error().text(), "entrada insegura no arquivo: \"" + std::string(c.name) + "\"");
        }
    }
}

TEST_F(ExtractTest, TarGzWritesFilesAndFoldersAndSkipsLinks) {
    // No entry announces "skill/refs", so extraction has to create parent folders by itself. The
    // two links have harmless names and are skipped without making the extraction fail.
    std::string bytes = makeTarGz({
        {.name = "kivo", .content = "#!/bin/sh\necho new\n", .mode = 04755},
        {.name = "skill", .type = Type::Dir, .mode = 0700},
        {.name = "skill/SKILL.md", .content = "# skill\n", .mode = 0600},
        {.name = "skill/refs/deep.md", .content = "deep"},
        {.name = "skill/link", .content = "/etc/passwd", .type = Type::Symlink},
        {.name = "skill/hard", .content = "kivo", .type = Type::Hardlink},
    });
    ASSERT_TRUE(extractArchive(bytes, "tar.gz", dest));
    EXPECT_EQ(slurp(dest / "kivo"), "#!/bin/sh\necho new\n");
    // Clearing the write bits of group and others makes 0755 and 0775 compare equal.
    EXPECT_EQ(modeOf(dest / "kivo") & ~0022u, 0755u);  // the low nine bits only
    EXPECT_EQ(slurp(dest / "skill/SKILL.md"), "# skill\n");
    EXPECT_EQ(modeOf(dest / "skill/SKILL.md"), 0600u);
    EXPECT_EQ(slurp(dest / "skill/refs/deep.md"), "deep");
    EXPECT_TRUE(fs::is_directory(dest / "skill"));
    // symlink_status looks at the link itself; a plain exists would follow it and judge the target
    // instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "skill/link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "skill/hard")));
}

TEST_F(ExtractTest, ZipWritesFilesAndFolders) {
    std::string bytes = makeZip({
        {.name = "kivo.exe", .content = "MZ"},
        {.name = "skill/", .type = Type::Dir},
        {.name = "skill/SKILL.md", .content = "# zip skill\n"},
    });
    ASSERT_TRUE(extractArchive(bytes, "zip", dest));
    EXPECT_EQ(slurp(dest / "kivo.exe"), "MZ");
    EXPECT_EQ(slurp(dest / "skill/SKILL.md"), "# zip skill\n");
}

TEST_F(ExtractTest, HostileEntriesStopTheExtraction) {
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        const char* message;
    };
    // This path differs on every run, so its row has no exact message and only the common text is
    // checked.
    std::string abs = (outside / "abs.txt").string();
    // The first row puts a good entry before the bad one, so the bad name must be caught later in
    // the archive too. The last row shows that names are checked for links as well: a link is
    // skipped only if its name stays inside the folder.
    const std::vector<Case> cases{
        {"climbs out", {{.name = "ok.txt", .content = "ok"}, {.name = "../outside/x", .content = "evil"}},
         "entrada insegura no arquivo: \"../outside/x\""},
        {"absolute", {{.name = abs, .content = "evil"}}, nullptr},
        {"folder climbs out", {{.name = "../outside/d", .type = Type::Dir}},
         "entrada insegura no arquivo: \"../outside/d/\""},  // folders are named with a final slash
        {"link climbs out", {{.name = "../outside/l", .content = "/etc", .type = Type::Symlink}},
         "entrada insegura no arquivo: \"../outside/l\""},
    };
    for (const auto& c : cases) {
        auto st = extractArchive(makeTarGz(c.entries), "tar.gz", dest);
        ASSERT_FALSE(st) << c.what;
        if (c.message) {
            EXPECT_EQ(st.error().text(), c.message) << c.what;
        }
        EXPECT_NE(st.error().text().find("entrada insegura no arquivo"), std::string::npos) << c.what;
        // The error alone is not enough: nothing may have been written outside before it was
        // returned.
        EXPECT_TRUE(fs::is_empty(outside)) << c.what;
    }
}

TEST_F(ExtractTest, NoEntryIsWrittenThroughASymlinkInTheFolder) {
    // "skill/SKILL.md" is a valid name by its text, so a check of the name cannot catch this.
    // Extraction must also notice that "skill" on disk is a link leading out of dest.
    fs::create_directory_symlink(outside, dest / "skill");
    auto st = extractArchive(makeTarGz({{.name = "skill/SKILL.md", .content = "evil"}}), "tar.gz", dest);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "entrada insegura no arquivo: \"skill/SKILL.md\"");
    EXPECT_TRUE(fs::is_empty(outside));
    // A symbolic link entry followed by a file under its name: the link is
    // skipped, so the file lands in a real folder inside.
    fs::remove(dest / "skill");
    // If the first entry were created as a link, the second would be written into outside.
    ASSERT_TRUE(extractArchive(makeTarGz({{.name = "d", .content = outside.string(), .type = Type::Symlink},
                                          {.name = "d/payload", .content = "x"}}),
                               "tar.gz", dest));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(slurp(dest / "d/payload"), "x");
    EXPECT_FALSE(fs::is_symlink(dest / "d"));
}

// The old regular-file types ("\0", and "7" for contiguous files) are
// skipped like links; a long name (a pax header before the entry's own)
// still leads to the entry's type.
TEST_F(ExtractTest, OnlyTypeZeroIsARegularFile) {
    // At 159 characters the name is too long for the 100-byte name field of a tar header, which is
    // what brings in the extra header.
    const std::string longName = "skill/" + std::string(150, 'n') + ".md";
    const std::string longOld = "skill/" + std::string(150, 'o') + ".md";
    std::string bytes = makeTarGz({
        {.name = "kivo", .content = "new"},
        {.name = "old", .content = "v7", .typeFlag = kivo::testing::kOldRegular},
        {.name = longName, .content = "long"},
        {.name = "contiguous", .content = "c", .typeFlag = '7'},
        {.name = longOld, .content = "long old", .typeFlag = kivo::testing::kOldRegular},
        {.name = "after", .content = "after"},
    });
    ASSERT_TRUE(extractArchive(bytes, "tar.gz", dest));
    EXPECT_EQ(slurp(dest / "kivo"), "new");
    EXPECT_EQ(slurp(dest / longName), "long");
    // The last entry shows that reading stays in step after entries are skipped.
    EXPECT_EQ(slurp(dest / "after"), "after");
    for (const auto& skipped : {std::string("old"), std::string("contiguous"), longOld}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / skipped))) << skipped;
    }
}

// Too many entries are refused before any is written.
TEST_F(ExtractTest, ArchiveWithTooManyEntriesIsRefused) {
    // One entry more than the limit; the names differ, so each would be a file of its own.
    std::vector<TarEntry> entries(kMaxArchiveEntries + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = "f" + std::to_string(i);
    auto st = extractArchive(makeTarGz(entries), "tar.gz", dest);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), fmt::format("o arquivo tem mais de {} entradas", kMaxArchiveEntries));
    EXPECT_TRUE(fs::is_empty(dest));
    // With one entry removed the archive holds exactly the limit, which is still accepted.
    entries.pop_back();
    EXPECT_TRUE(extractArchive(makeTarGz(entries), "tar.gz", dest));
}

TEST_F(ExtractTest, DamagedArchiveIsAnError) {
    // The noise barely compresses, so cutting the archive in half removes real file data. The
    // fixed start value gives the same bytes on every run.
    std::string noise(200000, '\0');
    std::uint32_t x = 12345;
    for (auto& c : noise) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte because the low bits of this kind of generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    std::string bytes = makeTarGz({{.name = "kivo", .content = noise}});
    // A gzip stream that ends early must be reported as an error, even though its beginning is
    // valid.
    EXPECT_FALSE(extractArchive(bytes.substr(0, bytes.size() / 2), "tar.gz", dest));
    EXPECT_FALSE(extractArchive("not an archive at all", "tar.gz", dest));
}

}  // namespace
}  // namespace kivo::release
