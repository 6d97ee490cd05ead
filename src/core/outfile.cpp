/*
 * Saves a file in one of two ways: the bytes go to a temporary sibling that is renamed into place
 * at the end, or straight into a character device or FIFO. named() and inFolder() choose the way
 * and, for the first, create the temporary file; write() fills it and commit() or commitAs()
 * finishes. Until done_ is set the destructor closes the descriptor and removes the temporary
 * file, so the error returns can leave the cleaning up to it.
 */
#include "core/outfile.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace kivo::fsutil {

const ErrorId ErrExists{"file exists"};

namespace {

// Renaming over one of these would put a regular file in place of the device or pipe.
bool writtenThrough(mode_t m) { return S_ISCHR(m) || S_ISFIFO(m); }

Error refused(const fs::path& p, mode_t m) {
    if (S_ISDIR(m)) return errorf("{} is a folder", p.string());
    return errorf("{} is not a regular file, a character device or a FIFO; nothing was written", p.string());
}

// Renames from to to unless to exists (as anything, a dangling link too).
Status renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename: a hard link is
        // refused just as well when the name is taken.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        err = errno;
    }
    Error e = errnoError("rename", to, err);
    if (err == EEXIST) e.withId(ErrExists);
    return fail(std::move(e));
}

}  // namespace

Result<OutputFile> OutputFile::named(const fs::path& path, mode_t mode) {
    struct stat st{};
    // lstat sees a link itself, so a dangling one is not taken for a free name.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(errnoError("stat", path, errno));
        OutputFile f(Way::Replace, path, mode);
        if (auto st2 = f.open(); !st2) return fail(st2.error());
        return f;
    }
    fs::path target = path;
    if (S_ISLNK(st.st_mode)) {
        // The link stays; what it points to is what the bytes go to.
        if (::stat(path.c_str(), &st) != 0) {
            return fail(errorf("{} is a symbolic link to nothing that exists; name the file itself", path.string()));
        }
        if (S_ISREG(st.st_mode)) {
            std::error_code ec;
            // The real path puts the temporary file beside the file itself, so that the rename
            // replaces that file and not the link.
            target = fs::canonical(path, ec);
            if (ec) return fail(wrap(fsError(ec), "resolve " + path.string()));
        }
    }
    if (writtenThrough(st.st_mode)) return OutputFile(Way::Through, path, mode);
    if (!S_ISREG(st.st_mode)) return fail(refused(path, st.st_mode));
    OutputFile f(Way::Replace, target, st.st_mode & 07777);
    f.keepMode_ = true;
    if (auto st2 = f.open(); !st2) return fail(st2.error());
    return f;
}

Result<OutputFile> OutputFile::inFolder(const fs::path& folder, mode_t mode) {
    OutputFile f(Way::Replace, folder / ".kivo-export", mode);
    f.folder_ = true;
    if (auto st = f.open(); !st) return fail(st.error());
    return f;
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : way_(o.way_),
      target_(std::move(o.target_)),
      mode_(o.mode_),
      keepMode_(o.keepMode_),
      folder_(o.folder_),
      fd_(o.fd_),
      temp_(std::move(o.temp_)),
      done_(o.done_) {
    // The source must own nothing afterwards, or its destructor would close the descriptor and
    // remove the temporary file now held here.
    o.fd_ = -1;
    o.temp_.clear();
    o.done_ = true;
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
    done_ = true;
}

Status OutputFile::open() {
    if (fd_ >= 0) return {};
    if (way_ == Way::Through) {
        // Opened at the first byte, so that a FIFO waits for its reader only
        // once there is something to give it.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return fail(errnoError("open", target_, errno));
        return {};
    }
    auto created = createTempSibling(target_, mode_);
    if (!created) return fail(created.error());
    std::tie(fd_, temp_) = *created;
    // fchmod is not cut by the umask: a 0664 file is 0664 again even under umask 077. On failure
    // fd_ and temp_ are already set, so the destructor cleans up.
    if (keepMode_ && ::fchmod(fd_, mode_) != 0) return fail(errnoError("chmod", temp_, errno));
    return {};
}

Status OutputFile::write(std::string_view bytes) {
    if (auto st = open(); !st) return st;
    return writeAll(fd_, bytes);
}

Status OutputFile::commit() {
    // With nothing written yet, a device or FIFO is opened here, so that the reader of a FIFO
    // still sees its end.
    if (auto st = open(); !st) return st;
    int fd = fd_;
    fd_ = -1;
    // Closing can report a write error that came late, so it goes before the rename; fd_ is reset
    // first so that the destructor does not close it again.
    if (::close(fd) != 0) return fail(errnoError("close", way_ == Way::Through ? target_ : temp_, errno));
    if (way_ == Way::Through) {
        done_ = true;
        return {};
    }
    if (keepMode_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errnoError("rename", target_, errno));
    } else if (auto st = renameNoReplace(temp_, target_); !st) {
        // A name that was free when the export began is taken only if it still is.
        return st;
    }
    done_ = true;
    return {};
}

Status OutputFile::commitAs(const std::string& name) {
    if (!folder_) return fail(Error("commitAs of a named output file"));
    int fd = fd_;
    fd_ = -1;
    // After a refusal for a taken name fd_ is -1 and the temporary file is still there, so another
    // name can be tried with a second call.
    if (fd >= 0 && ::close(fd) != 0) return fail(errnoError("close", temp_, errno));
    if (auto st = renameNoReplace(temp_, target_.parent_path() / name); !st) return st;
    done_ = true;
    return {};
}

}  // namespace kivo::fsutil
