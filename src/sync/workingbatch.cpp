/*
 * Stages WORKING files in write, then flushes their file systems and gives the files their names
 * in placeAll. A full batch goes from write to the placing queue, while place puts the unfinished
 * one in position on the caller's thread. Writers and place share staged_ under mu_; a batch is
 * moved out of it whole, so placeAll works without the lock. Callers finish with place, since the
 * destructor discards what is still staged.
 */
#include "sync/workingbatch.hpp"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fsutil.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

namespace {

// Flushes the file system a staged file lies on (every file written to it,
// data and names, reaches the disk).
Status flushFileSystemOf(const fsutil::StagedFile& file) {
    if (file.fd >= 0) {
        if (::syncfs(file.fd) != 0) return fail(fsutil::errnoError("flush", file.temp, errno));
        return {};
    }
    int fd = ::open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fsutil::errnoError("open", file.temp, errno));
    int rc = ::syncfs(fd);
    // Saved here because close may change errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) return fail(fsutil::errnoError("flush", file.temp, err));
    return {};
}

}  // namespace

WorkingBatch::~WorkingBatch() {
    // Batches already submitted finish first; the callbacks of the files dropped below never run.
    placing_.drain();
    for (auto& f : staged_) fsutil::dropStaged(f.file);
}

Status WorkingBatch::write(const std::string& root, const std::string& relPath, std::string_view bytes,
                           std::function<void(Status)> placed) {
    auto target = workingTarget(root, relPath);
    if (!target) return fail(target.error());
    auto staged = fsutil::stageFile(*target, bytes, workingFileMode(relPath, bytes), false, true);
    if (!staged) return fail(staged.error());
    std::vector<Staged> full;
    {
        std::lock_guard lock(mu_);
        staged_.push_back({std::move(*staged), target->string(), std::move(placed)});
        if (staged_.size() >= size_) full.swap(staged_);
    }
    // Submitted outside the lock, so waiting for the queue does not hold up writers that are only
    // staging.
    if (!full.empty()) placing_.submit([files = std::move(full)]() mutable { placeAll(std::move(files)); });
    return {};
}

void WorkingBatch::place() {
    std::vector<Staged> files;
    {
        std::lock_guard lock(mu_);
        files.swap(staged_);
    }
    placing_.drain();
    placeAll(std::move(files));
}

void WorkingBatch::placeAll(std::vector<Staged> files) {
    // One flush per file system the batch lies on (a WORKING folder may be
    // another mount), before any file takes its name.
    Status flushed;
    std::set<dev_t> devices;
    for (const auto& f : files) {
        // Files on devices 5, 5 and 7 cost two flushes. After a failed flush no more are tried,
        // and the loop below drops the whole batch.
        if (!flushed || !devices.insert(f.file.device).second) continue;
        flushed = flushFileSystemOf(f.file);
    }
    for (auto& f : files) {
        Status st = flushed;
        if (st) {
            st = fsutil::placeStaged(f.file, f.target);
        } else {
            fsutil::dropStaged(f.file);
        }
        f.placed(std::move(st));
    }
}

}  // namespace kivo::sync
