#include "core/fsutil.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::fsutil {

// Callers test for this object by address through Error::is, whatever text the error has.
const ErrorId ErrNotExist{"file does not exist"};

namespace {

// Lower-case strerror text, as error messages are lower case.
std::string errText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace

Status writeAll(int fd, std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // write may accept fewer bytes than asked, so the loop goes on from off until everything
        // is written.
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything; the same range is tried
            // again.
            if (errno == EINTR) continue;
            return fail(Error(errText(errno)));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

// The caller passes errno as an argument, so the value is captured before the formatting here can
// change it.
Error errnoError(std::string_view op, const fs::path& p, int err) {
    Error e(fmt::format("{} {}: {}", op, p.string(), errText(err)));
    if (err == ENOENT) e.withId(ErrNotExist);
    return e;
}

Error fsError(const std::error_code& ec) {
    std::string s = ec.message();
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    Error e(s);
    // Comparing with std::errc matches the portable condition, not one category's raw number.
    if (ec == std::errc::no_such_file_or_directory) e.withId(ErrNotExist);
    return e;
}

namespace {

// Reads fd to its end into out; false when more than maxBytes arrived.
Result<bool> readAllInto(int fd, const fs::path& p, std::string& out, size_t maxBytes) {
    // A regular file is read into room made for its size (and a byte more,
    // to see its end), instead of a piece at a time into a growing string.
    const size_t start = out.size();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t want = std::min(static_cast<size_t>(st.st_size), maxBytes) + 1;
        int err = 0;
        bool ended = false;
        out.resize_and_overwrite(start + want, [&](char* d, size_t) {
            size_t got = 0;
            while (got < want) {
                ssize_t n = ::read(fd, d + start + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) err = errno;
                if (n <= 0) {
                    ended = n == 0;
                    break;
                }
                got += static_cast<size_t>(n);
            }
            return start + got;
        });
        if (err != 0) return fail(errnoError("read", p, err));
        if (out.size() - start > maxBytes) return false;
        if (ended) return true;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoError("read", p, errno));
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() - start > maxBytes) return false;
    }
}

}  // namespace

Result<std::string> readFile(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errnoError("open", p, errno));
    std::string out;
    // SIZE_MAX means no limit, so the bool in the result can be ignored here.
    auto st = readAllInto(fd, p, out, SIZE_MAX);
    ::close(fd);
    if (!st) return fail(st.error());
    return out;
}

Result<std::string> readTail(const fs::path& p, size_t n) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errnoError("open", p, errno));
    struct stat st {};
    std::string out;
    Result<bool> read = true;
    if (::fstat(fd, &st) != 0) {
        read = fail(errnoError("stat", p, errno));
    } else if (const off_t from = std::max<off_t>(st.st_size - static_cast<off_t>(n), 0);
               ::lseek(fd, from, SEEK_SET) < 0) {
        read = fail(errnoError("seek", p, errno));
    } else {
        read = readAllInto(fd, p, out, n);  // a file grown meanwhile gives more: still its end
    }
    ::close(fd);
    if (!read) return fail(read.error());
    return out;
}

// Gives two hexadecimal digits for each random byte, so n = 6 makes a 12-character string.
Result<std::string> randomHex(size_t n) {
    // The kernel's random source: no library to open for a file name.
    std::string raw(n, '\0');
    for (size_t got = 0; got < n;) {
        // getrandom can return fewer bytes than requested, hence the running count.
        ssize_t r = ::getrandom(raw.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errorf("random source failed: {}", std::strerror(errno)));
        }
        got += static_cast<size_t>(r);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Creates "<target>.tmp.<random>" exclusively (never through a link), with
// mode less the umask. Gives the descriptor and the path.
Result<std::pair<int, fs::path>> createTempSibling(const fs::path& target, mode_t mode) {
    // Only a name collision leads to another attempt with a new suffix; other failures return at
    // once. After 16 collisions the result is the EEXIST text.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto suffix = randomHex(6);
        if (!suffix) return fail(suffix.error());
        fs::path tmp = target;
        tmp += ".tmp." + *suffix;
        // O_EXCL makes creation fail if the name already exists, so the descriptor refers to a new
        // file.
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{fd, tmp};
        if (errno != EEXIST) return fail(Error(errText(errno)));
    }
    return fail(Error(errText(EEXIST)));
}

namespace {

// An unnamed file in target's folder holding bytes, for a target that does
// not exist yet; -1 where the system cannot make one (the caller then uses
// a temporary sibling).
int unnamedFor(const fs::path& target, std::string_view bytes, mode_t mode, bool flush, dev_t& device) {
    struct stat existing{};
    if (::lstat(target.c_str(), &existing) == 0 || errno != ENOENT) return -1;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st{};
    if (!writeAll(fd, bytes) || (flush && ::fsync(fd) != 0) || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    device = st.st_dev;
    return fd;
}

// Linking an unnamed file by its descriptor takes a privilege; by its name
// under /proc, none.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file that does not exist yet, written unnamed in its folder and given
// its name once whole: one entry made in the folder, where a temporary
// sibling renamed makes two. False where it was not done (the name is taken,
// the file system or the system cannot): nothing is left behind, and the
// caller writes the file the other way.
bool createWhole(const fs::path& target, std::string_view bytes, mode_t mode) {
    dev_t device = 0;
    const int fd = unnamedFor(target, bytes, mode, false, device);
    if (fd < 0) return false;
    const bool done = ::linkat(AT_FDCWD, procPath(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    return done;
}

}  // namespace

Status writeAtomicRandom(const fs::path& target, std::string_view bytes, fs::perms mode,
                         std::string_view contextPrefix) {
    if (createWhole(target, bytes, static_cast<mode_t>(mode))) return {};
    std::string base = target.filename().string();
    auto ctx = [&](std::string_view step) {
        return fmt::format("{}{} {}", contextPrefix, step, base);
    };
    auto created = createTempSibling(target, static_cast<mode_t>(mode));
    if (!created) return fail(wrap(created.error(), ctx("temp file")));
    auto [fd, tmp] = *created;
    auto cleanup = [&] { ::unlink(tmp.c_str()); };
    if (auto w = writeAll(fd, bytes); !w) {
        ::close(fd);
        cleanup();
        return fail(wrap(w.error(), ctx("write temp")));
    }
    if (::close(fd) != 0) {
        cleanup();
        return fail(wrap(Error(errText(errno)), ctx("close temp")));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        cleanup();
        return fail(wrap(Error(errText(err)), fmt::format("{}rename {}", contextPrefix, base)));
    }
    return {};
}

Result<StagedFile> stageFile(const fs::path& target, std::string_view bytes, mode_t mode, bool flush,
                             bool unnamed) {
    if (unnamed) {
        StagedFile staged;
        staged.fd = unnamedFor(target, bytes, mode, flush, staged.device);
        if (staged.fd >= 0) return staged;
    }
    struct stat existing{};
    bool exists = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    auto created = createTempSibling(target, mode);
    if (!created) return fail(wrap(created.error(), "create temp file for " + target.string()));
    auto [fd, tmp] = *created;
    auto abandon = [&](Error e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };
    if (exists && ::fchmod(fd, existing.st_mode & mode & 07777) != 0) {
        return abandon(errnoError("chmod", tmp, errno));
    }
    if (auto w = writeAll(fd, bytes); !w) return abandon(wrap(w.error(), "write " + target.string()));
    if (flush && ::fsync(fd) != 0) return abandon(errnoError("flush", tmp, errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) return abandon(errnoError("stat", tmp, errno));
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoError("close", tmp, err));
    }
    return StagedFile{tmp, st.st_dev};
}

Status placeStaged(StagedFile& staged, const fs::path& target) {
    if (staged.fd < 0) {
        if (::rename(staged.temp.c_str(), target.c_str()) == 0) return {};
        int err = errno;
        ::unlink(staged.temp.c_str());
        return fail(errnoError("rename", staged.temp, err));
    }
    const std::string self = procPath(staged.fd);
    int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    int err = errno;
    if (rc != 0 && err == EEXIST) {
        // A file took the name meanwhile: replaced, as a rename replaces it.
        for (int attempt = 0; attempt < 16 && rc != 0 && err == EEXIST; ++attempt) {
            auto suffix = randomHex(6);
            if (!suffix) break;
            fs::path tmp = target;
            tmp += ".tmp." + *suffix;
            rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW);
            err = errno;
            if (rc != 0) continue;
            rc = ::rename(tmp.c_str(), target.c_str());
            err = errno;
            if (rc != 0) ::unlink(tmp.c_str());
            break;
        }
    }
    ::close(staged.fd);
    staged.fd = -1;
    if (rc != 0) return fail(errnoError("link", target, err));
    return {};
}

void dropStaged(StagedFile& staged) {
    if (staged.fd >= 0) {
        ::close(staged.fd);
        staged.fd = -1;
    } else if (!staged.temp.empty()) {
        ::unlink(staged.temp.c_str());
    }
}

Status replaceFile(const fs::path& target, std::string_view bytes, mode_t mode) {
    auto staged = stageFile(target, bytes, mode, true);
    if (!staged) return fail(staged.error());
    if (::rename(staged->temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(staged->temp.c_str());
        return fail(errnoError("rename", staged->temp, err));
    }
    return {};
}

// Reads a file only if it is a regular one of at most maxBytes. Type and size are checked on the
// open descriptor, so they describe the very file that is read, even if the path is changed
// meanwhile.
Result<std::string> readRegularFile(const fs::path& p, std::uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a
    // link is refused rather than read through.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, a link as the last path component is reported as ELOOP.
        if (errno == ELOOP) return fail(errorf("read {}: a symbolic link, not a regular file", p.string()));
        return fail(errnoError("open", p, errno));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errnoError("stat", p, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(errorf("read {}: not a regular file", p.string()));
    }
    auto tooLarge = [&] {
        return errorf("read {}: larger than the limit of {} MiB", p.string(), maxBytes / (1024 * 1024));
    };
    // Checked before the reserve below, so an oversized file does not cause a large allocation.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail(tooLarge());
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    // The limit applies again here because the size from fstat may be outdated by now.
    auto read = readAllInto(fd, p, out, maxBytes);
    ::close(fd);
    if (!read) return fail(read.error());
    if (!*read) return fail(tooLarge());  // the file grew while being read
    return out;
}

// Uses the fixed name "<target>.tmp" rather than a random one. open takes the umask off mode, so
// fchmod asks for the full mode before the rename: under umask 077, 0644 would otherwise become
// 0600.
Status writeAtomicFixed(const fs::path& target, std::string_view bytes, fs::perms mode) {
    fs::path tmp = target;
    tmp += ".tmp";
    // A stale or planted ".tmp" (a link, or a file someone else can read) is
    // removed first, so the bytes only ever go into a file made here.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(errnoError("remove", tmp, errno));
    // If something takes the name again after the unlink, O_EXCL makes this fail instead of
    // opening it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail(errnoError("open", tmp, errno));
    if (auto w = writeAll(fd, bytes); !w) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(wrap(w.error(), "write " + tmp.string()));
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoError("rename", tmp, err));
    }
    return {};
}

// Writes in place, without a temporary file: the old content is gone once open succeeds, and a
// failed write can leave a partial file. The mode 0644, less the umask, applies only to a newly
// created file.
Status writeFile(const fs::path& target, std::string_view bytes) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errnoError("open", target, errno));
    if (auto w = writeAll(fd, bytes); !w) {
        ::close(fd);
        return fail(wrap(w.error(), "write " + target.string()));
    }
    if (::close(fd) != 0) return fail(errnoError("close", target, errno));
    return {};
}

std::string homeDir() {
    // An empty HOME is treated like an unset one and falls through to the user database; if that
    // gives nothing either, the result is an empty string, which callers must check.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace kivo::fsutil
