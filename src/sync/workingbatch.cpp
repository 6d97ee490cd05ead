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
Status flushFileSystemOf(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fsutil::errnoError("open", file, errno));
    int rc = ::syncfs(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return fail(fsutil::errnoError("flush", file, err));
    return {};
}

}  // namespace

WorkingBatch::~WorkingBatch() {
    placing_.drain();
    for (const auto& f : staged_) ::unlink(f.temp.c_str());
}

Status WorkingBatch::write(const std::string& root, const std::string& relPath, std::string_view bytes,
                           std::function<void(Status)> placed) {
    auto target = workingTarget(root, relPath);
    if (!target) return fail(target.error());
    // As fsutil::replaceFile: an existing regular file keeps its permissions,
    // narrowed to the mode; a link at the target is replaced, not followed.
    mode_t mode = workingFileMode(relPath, bytes);
    struct stat existing{};
    bool exists = ::lstat(target->c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    auto created = fsutil::createTempSibling(*target, mode);
    if (!created) return fail(wrap(created.error(), "create temp file for " + target->string()));
    auto [fd, temp] = *created;
    auto abandon = [&](Error e) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(e));
    };
    if (exists && ::fchmod(fd, existing.st_mode & mode & 07777) != 0) {
        return abandon(fsutil::errnoError("chmod", temp, errno));
    }
    if (auto w = fsutil::writeAll(fd, bytes); !w) return abandon(wrap(w.error(), "write " + target->string()));
    struct stat st{};
    if (::fstat(fd, &st) != 0) return abandon(fsutil::errnoError("stat", temp, errno));
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(fsutil::errnoError("close", temp, err));
    }
    std::vector<Staged> full;
    {
        std::lock_guard lock(mu_);
        staged_.push_back({temp.string(), target->string(), st.st_dev, std::move(placed)});
        if (staged_.size() >= size_) full.swap(staged_);
    }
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
        if (!flushed || !devices.insert(f.device).second) continue;
        flushed = flushFileSystemOf(f.temp);
    }
    for (auto& f : files) {
        Status st = flushed;
        if (st && ::rename(f.temp.c_str(), f.target.c_str()) != 0) st = fail(fsutil::errnoError("rename", f.temp, errno));
        if (!st) ::unlink(f.temp.c_str());
        f.placed(std::move(st));
    }
}

}  // namespace kivo::sync
