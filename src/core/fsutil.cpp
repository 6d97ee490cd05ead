#include "core/fsutil.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace kivo::fsutil {

const ErrorId ErrNotExist{"file does not exist"};

namespace {

// Lower-case strerror text, as error messages are lower case.
std::string errText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

Status writeAll(int fd, std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error(errText(errno)));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Error errnoError(std::string_view op, const fs::path& p, int err) {
    Error e(fmt::format("{} {}: {}", op, p.string(), errText(err)));
    if (err == ENOENT) e.withId(ErrNotExist);
    return e;
}

Error fsError(const std::error_code& ec) {
    std::string s = ec.message();
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    Error e(s);
    if (ec == std::errc::no_such_file_or_directory) e.withId(ErrNotExist);
    return e;
}

Result<std::string> readFile(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errnoError("open", p, errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(errnoError("read", p, err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::string> randomHex(size_t n) {
    std::string raw(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1) {
        return fail(Error("random source failed"));
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

Status writeAtomicRandom(const fs::path& target, std::string_view bytes, fs::perms mode,
                         std::string_view contextPrefix) {
    std::string base = target.filename().string();
    auto ctx = [&](std::string_view step) {
        return fmt::format("{}{} {}", contextPrefix, step, base);
    };
    std::string pattern = (target.parent_path() / (base + ".tmp.XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(wrap(Error(errText(errno)), ctx("temp file")));
    fs::path tmp = pattern;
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
    if (::chmod(tmp.c_str(), static_cast<mode_t>(mode)) != 0) {
        cleanup();
        return fail(wrap(Error(errText(errno)), ctx("chmod temp")));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        cleanup();
        return fail(wrap(Error(errText(err)), fmt::format("{}rename {}", contextPrefix, base)));
    }
    return {};
}

Status writeAtomicFixed(const fs::path& target, std::string_view bytes, fs::perms mode) {
    fs::path tmp = target;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail(errnoError("open", tmp, errno));
    if (auto w = writeAll(fd, bytes); !w) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(wrap(w.error(), "write " + tmp.string()));
    }
    ::close(fd);
    ::chmod(tmp.c_str(), static_cast<mode_t>(mode));
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoError("rename", tmp, err));
    }
    return {};
}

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
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace kivo::fsutil
