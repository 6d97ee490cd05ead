// Replacing the program file, and the other copies on the search path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "release/release.hpp"

namespace kivo::release {
namespace {

// Exercises swapBinary, dirWritable, isThisProgram and scanConflicts on real files under a
// temporary root. The swap cases compare contents, modes and the complete folder listing, so a
// leftover temporary file shows up as an extra name. The conflict case replaces PATH for the whole
// process, which is why the fixture saves it first and restores it afterwards.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so the result
// compares directly with a value such as 0755.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
}

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-swap-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = fs::canonical(tmpl);
        // getenv gives null when PATH is unset, and a null pointer must not be assigned to a
        // string.
        if (const char* p = std::getenv("PATH")) savedPath = p;
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        fs::remove_all(root);
    }
    fs::path root;
    std::string savedPath;
};

TEST_F(SwapTest, NewProgramInPlaceAndPreviousKeptAsOld) {
    fs::path bin = root / "bin" / "kivo";
    put(bin, "old program");
    // Differs from the mode passed to swapBinary, so the check below shows that the new file takes
    // the argument and not the old file's mode.
    fs::permissions(bin, fs::perms(0700));
    // An occupied .old name must not stop the update; its content is replaced by the program just
    // swapped out.
    put(root / "bin" / "kivo.old", "from an earlier update");
    ASSERT_TRUE(swapBinary(bin, "new program", fs::perms(0755)));
    EXPECT_EQ(slurp(bin), "new program");
    EXPECT_EQ(modeOf(bin), 0755u);
    EXPECT_EQ(slurp(root / "bin" / "kivo.old"), "old program");
    EXPECT_EQ(names(root / "bin"), (std::vector<std::string>{"kivo", "kivo.old"}));
    // A second update replaces the .old file of the first.
    ASSERT_TRUE(swapBinary(bin, "newer program", fs::perms(0755)));
    EXPECT_EQ(slurp(bin), "newer program");
    EXPECT_EQ(slurp(root / "bin" / "kivo.old"), "new program");
    EXPECT_EQ(names(root / "bin"), (std::vector<std::string>{"kivo", "kivo.old"}));
}

TEST_F(SwapTest, FailureLeavesThePreviousProgramAndNoTemporaryFile) {
    // A program path that cannot be kept or replaced (a folder with content).
    fs::path bin = root / "bin" / "kivo";
    put(bin / "inside", "x");
    auto st = swapBinary(bin, "new program", fs::perms(0755));
    ASSERT_FALSE(st);
    EXPECT_EQ(slurp(bin / "inside"), "x");
    // The one name left shows that neither a temporary file nor a .old entry remains after the
    // failure.
    EXPECT_EQ(names(root / "bin"), (std::vector<std::string>{"kivo"}));
}

TEST_F(SwapTest, WritableFolderCheckLeavesNothing) {
    EXPECT_TRUE(dirWritable(root));
    // The check may have to create something to find out, but the folder must be empty again
    // afterwards.
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_FALSE(dirWritable(root / "missing"));
}

TEST_F(SwapTest, ProgramIsRecognisedByItsMarker) {
    auto self = locateBinary();
    ASSERT_TRUE(self) << self.error().text();
    EXPECT_TRUE(fs::is_regular_file(self->path));
    EXPECT_EQ(self->folder, self->path.parent_path());
    EXPECT_TRUE(isThisProgram(self->path));  // the test program links the release code
    put(root / "script", "#!/bin/sh\necho kivo\n");
    EXPECT_FALSE(isThisProgram(root / "script"));
    EXPECT_FALSE(isThisProgram(root / "missing"));
    // The marker found across a read boundary.
    std::string marker(programMarker());
    // The marker begins half its length before offset 65536, so a reader taking 64 KiB blocks sees
    // it in two pieces.
    put(root / "split", std::string(65536 - marker.size() / 2, 'x') + marker + "tail");
    EXPECT_TRUE(isThisProgram(root / "split"));
    // Here 65533 filler bytes come first and the marker lacks its last character, so a match
    // carried over the boundary must still be refused.
    put(root / "partial", std::string(65536 - 3, 'x') + marker.substr(0, marker.size() - 1));
    EXPECT_FALSE(isThisProgram(root / "partial"));
}

TEST_F(SwapTest, ConflictsAreOtherFilesNamedLikeTheProgram) {
    std::string marker(programMarker());
    fs::path self = root / "self" / "kivo";
    put(self, "program " + marker);
    put(root / "a" / "kivo", "copy " + marker);
    put(root / "b" / "kivo", "#!/bin/sh\necho unrelated\n");
    fs::create_directories(root / "c");
    fs::create_directories(root / "d" / "kivo");  // a folder is not a copy
    fs::create_directories(root / "e");
    fs::create_symlink(self, root / "e" / "kivo");  // the program itself
    fs::create_directories(root / "f");
    fs::create_symlink(root / "a" / "kivo", root / "f" / "kivo");  // seen through a
    std::string path;
    // The order sets the expected result: a and b are reported in turn, self is the program, c has
    // no such file, and the second a adds nothing new. The empty name leaves an empty PATH entry,
    // which must not add a result either.
    for (const char* d : {"a", "b", "self", "c", "a", "", "d", "e", "f"}) {
        path += (*d ? (root / d).string() : std::string()) + ":";
    }
    ::setenv("PATH", path.c_str(), 1);
    auto found = scanConflicts(self);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, root / "a" / "kivo");
    EXPECT_TRUE(found[0].ours);
    EXPECT_TRUE(found[0].writable);
    EXPECT_EQ(found[1].path, root / "b" / "kivo");
    // An unrelated file of the same name is still listed, marked as not ours because it lacks the
    // marker.
    EXPECT_FALSE(found[1].ours);
}

}  // namespace
}  // namespace kivo::release
