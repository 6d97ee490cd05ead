/*
 * Checks two ways of putting a file in place as a whole: a single write call, and a staged write
 * that is placed or dropped later. Each test works in a temporary folder of its own, reads the
 * content back and counts the folder's entries, because a leftover temporary file shows up in that
 * count and not in the content. The failure cases use the same count to show that a refused write
 * adds nothing.
 */
#include "core/fsutil.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.hpp"

namespace fs = std::filesystem;
using kivo::fsutil::writeAtomicRandom;

namespace {

struct TempDir : kivo::testing::TempFolder {
    TempDir() : TempFolder("kivo-fsutil") {}
};
using kivo::testing::slurp;

// The names in a folder, for what a write leaves behind.
size_t entries(const fs::path& dir) {
    // Counts one level: a subfolder is one entry, whatever it holds.
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteAtomicRandom, MakesANewFileWholeAndReplacesAnOldOneLeavingNothingElse) {
    TempDir d;
    // The umask belongs to the whole process, so it is fixed here to get a known mode, 0666 less
    // 022 being 0644, and put back at the end.
    const mode_t before = ::umask(022);
    const fs::path file = d.path / "a.json";
    ASSERT_TRUE(writeAtomicRandom(file, "new\n", static_cast<fs::perms>(0666)));
    EXPECT_EQ(slurp(file), "new\n");
    // lstat looks at the name itself and would not follow a link left there.
    struct stat st{};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the mode less the umask";
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_TRUE(writeAtomicRandom(file, "replaced", static_cast<fs::perms>(0600)));
    EXPECT_EQ(slurp(file), "replaced");
    // A link at the name is replaced, never written through.
    const fs::path other = d.path / "other";
    std::ofstream(other) << "kept";
    const fs::path link = d.path / "link.json";
    fs::create_symlink(other, link);
    ASSERT_TRUE(writeAtomicRandom(link, "instead", static_cast<fs::perms>(0600)));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(slurp(link), "instead");
    EXPECT_EQ(slurp(other), "kept");
    // The three are a.json, other and link.json.
    EXPECT_EQ(entries(d.path), 3u) << "no temporary file is left";
    ::umask(before);
}

TEST(WriteAtomicRandom, FailsWithoutLeavingAnythingWhereNoFileCanBe) {
    TempDir d;
    fs::create_directory(d.path / "dir");
    EXPECT_FALSE(writeAtomicRandom(d.path / "dir", "x", static_cast<fs::perms>(0600)));
    EXPECT_FALSE(writeAtomicRandom(d.path / "missing" / "a.json", "x", static_cast<fs::perms>(0600)));
    EXPECT_TRUE(fs::is_directory(d.path / "dir"));
    EXPECT_EQ(entries(d.path), 1u);
    EXPECT_EQ(entries(d.path / "dir"), 0u);
}

TEST(StageFile, ANewFileWaitsUnnamedAndTakesItsNameWhenPlaced) {
    TempDir d;
    const fs::path file = d.path / "w.yaml";
    auto staged = kivo::fsutil::stageFile(file, "mine\n", 0644, false, true);
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(entries(d.path), 0u) << "nothing has a name before it is placed";
    ASSERT_TRUE(kivo::fsutil::placeStaged(*staged, file));
    EXPECT_EQ(slurp(file), "mine\n");
    // A file that takes the name meanwhile is replaced, as a rename replaces it.
    const fs::path other = d.path / "o.yaml";
    auto second = kivo::fsutil::stageFile(other, "kivo\n", 0644, false, true);
    ASSERT_TRUE(second);
    std::ofstream(other) << "meanwhile\n";
    ASSERT_TRUE(kivo::fsutil::placeStaged(*second, other));
    EXPECT_EQ(slurp(other), "kivo\n");
    // One dropped leaves nothing.
    auto dropped = kivo::fsutil::stageFile(d.path / "x.yaml", "x", 0644, false, true);
    ASSERT_TRUE(dropped);
    kivo::fsutil::dropStaged(*dropped);
    // These are w.yaml and o.yaml; x.yaml never got its name.
    EXPECT_EQ(entries(d.path), 2u);
}

}  // namespace
