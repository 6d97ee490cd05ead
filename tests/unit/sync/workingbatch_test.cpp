#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/fsutil.hpp"
#include "sync/workingbatch.hpp"

using namespace kivo;
using namespace kivo::sync;
namespace fs = std::filesystem;

namespace {
struct TempRoot {
    TempRoot() {
        std::string t = (fs::temp_directory_path() / "kivo-batch-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempRoot() { fs::remove_all(path); }
    fs::path path;
};

// Every entry of a folder, by name.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned modeOf(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(WorkingBatch, FilesReachTheirPathsOnlyWhenPlaced) {
    TempRoot t;
    std::string root = t.path.string();
    fs::create_directories(t.path / "flows");
    std::ofstream(t.path / "flows/old--1.yaml") << "old\n";
    ::chmod((t.path / "flows/old--1.yaml").c_str(), 0640);
    fs::path elsewhere = t.path / "elsewhere.txt";
    std::ofstream(elsewhere) << "keep\n";
    fs::create_symlink(elsewhere, t.path / "flows/link--2.yaml");

    std::vector<std::optional<Status>> placed(4);
    {
        WorkingBatch batch;
        const char* files[] = {"flows/old--1.yaml", "flows/link--2.yaml", "tables/new--3.yaml",
                               "credentials/pg--4.yaml"};
        const char* bytes[] = {"new\n", "linked\n", "table\n", "header: {}\n---\npassword: p\n"};
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(batch.write(root, files[i], bytes[i], [&placed, i](Status st) { placed[i] = std::move(st); }));
        }
        // Until placed, every target is as it was: the bytes wait in temporary files.
        EXPECT_EQ(*fsutil::readFile(t.path / "flows/old--1.yaml"), "old\n");
        EXPECT_TRUE(fs::is_symlink(t.path / "flows/link--2.yaml"));
        EXPECT_EQ(names(t.path / "tables").size(), 1u);
        EXPECT_FALSE(fs::exists(t.path / "tables/new--3.yaml"));
        EXPECT_FALSE(placed[0]);
        batch.place();
    }
    for (const auto& p : placed) {
        ASSERT_TRUE(p);
        EXPECT_TRUE(*p) << p->error().text();
    }
    EXPECT_EQ(*fsutil::readFile(t.path / "flows/old--1.yaml"), "new\n");
    EXPECT_EQ(modeOf(t.path / "flows/old--1.yaml"), 0640u);  // an existing file keeps its permissions
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.path / "flows/link--2.yaml")));
    EXPECT_EQ(*fsutil::readFile(elsewhere), "keep\n");  // a link is replaced, its target untouched
    EXPECT_EQ(*fsutil::readFile(t.path / "tables/new--3.yaml"), "table\n");
    EXPECT_EQ(modeOf(t.path / "credentials/pg--4.yaml"), 0600u);  // a secret stays the owner's
    EXPECT_EQ(names(t.path / "flows"), (std::vector<std::string>{"link--2.yaml", "old--1.yaml"}));
}

TEST(WorkingBatch, AFullBatchPlacesItselfAndAnAbandonedOneLeavesNothing) {
    TempRoot t;
    std::string root = t.path.string();
    std::atomic<int> placed = 0;
    {
        WorkingBatch batch(2);
        auto count = [&placed](Status st) { placed += st ? 1 : 0; };
        ASSERT_TRUE(batch.write(root, "flows/a--1.yaml", "a\n", count));
        ASSERT_TRUE(batch.write(root, "flows/b--2.yaml", "b\n", count));  // full: placed behind the writes
        ASSERT_TRUE(batch.write(root, "flows/c--3.yaml", "c\n", count));
        // Dropped without being placed: the full batch is placed, the file
        // after it goes with its temporary file, its path free.
    }
    EXPECT_EQ(placed, 2);
    EXPECT_EQ(names(t.path / "flows"), (std::vector<std::string>{"a--1.yaml", "b--2.yaml"}));
}

TEST(WorkingBatch, AFileThatCannotTakeItsPathFailsAlone) {
    TempRoot t;
    std::string root = t.path.string();
    std::vector<std::optional<Status>> placed(2);
    WorkingBatch batch;
    ASSERT_TRUE(batch.write(root, "flows/a--1.yaml", "a\n", [&](Status st) { placed[0] = std::move(st); }));
    ASSERT_TRUE(batch.write(root, "flows/b--2.yaml", "b\n", [&](Status st) { placed[1] = std::move(st); }));
    // Meanwhile a folder with a file in it took the first path.
    fs::create_directories(t.path / "flows/a--1.yaml");
    std::ofstream(t.path / "flows/a--1.yaml/mine") << "mine\n";
    batch.place();
    ASSERT_TRUE(placed[0] && placed[1]);
    EXPECT_FALSE(*placed[0]);
    EXPECT_NE(placed[0]->error().text().find("rename"), std::string::npos) << placed[0]->error().text();
    EXPECT_TRUE(*placed[1]);
    EXPECT_EQ(*fsutil::readFile(t.path / "flows/a--1.yaml/mine"), "mine\n");
    EXPECT_EQ(names(t.path / "flows"), (std::vector<std::string>{"a--1.yaml", "b--2.yaml"}));

    // A path outside the root is refused at once, and nothing waits for it.
    auto refused = batch.write(root, "../x--3.yaml", "x\n", [](Status) { FAIL() << "placed"; });
    EXPECT_FALSE(refused);
    batch.place();
}
