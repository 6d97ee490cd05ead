#pragma once
// WORKING files written as a batch: each file goes to a temporary sibling
// (or, for a new file, an unnamed file in its folder) when it is handed
// over, and only after one flush of the file system that holds the batch is
// each renamed over its target (or linked at it). A file that appears at
// its path thus holds all of its bytes, after a crash of the machine too,
// as with writeWorkingFile, for one flush per batch instead of one per file.
// A full batch is placed on a thread of its own while the next one is
// written.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/error.hpp"
#include "core/fsutil.hpp"
#include "core/workqueue.hpp"

namespace kivo::sync {

// The files a batch holds before it places them.
inline constexpr std::size_t kWorkingBatch = 256;

class WorkingBatch {
public:
    explicit WorkingBatch(std::size_t size = kWorkingBatch) : size_(size < 1 ? 1 : size) {}
    WorkingBatch(const WorkingBatch&) = delete;
    WorkingBatch& operator=(const WorkingBatch&) = delete;
    // Files handed over and never placed are removed (their targets stay as they were).
    ~WorkingBatch();

    // Writes bytes to a temporary sibling of root/relPath (resolved and its
    // folder made as writeWorkingFile does); placed runs once the file is at
    // its path, with the error that kept it from there if any (on the
    // placing thread). An error given here is one of the write, and placed
    // never runs. The write that fills the batch hands it to the placing
    // thread, waiting only while an earlier batch still waits there. Safe
    // from several threads at once.
    Status write(const std::string& root, const std::string& relPath, std::string_view bytes,
                 std::function<void(Status)> placed);

    // Places every file handed over so far; returns once they are placed.
    void place();

private:
    struct Staged {
        fsutil::StagedFile file;
        std::string target;
        std::function<void(Status)> placed;
    };
    static void placeAll(std::vector<Staged> files);

    std::size_t size_;
    std::mutex mu_;
    std::vector<Staged> staged_;
    parallel::WorkQueue placing_{1};  // last: done before the rest goes
};

}  // namespace kivo::sync
