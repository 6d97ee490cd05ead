// Extraction of a release archive (zip or tar.gz) into a folder. Only
// regular files and folders are written; every entry must land inside the
// folder, neither by its name nor through a symbolic link already there.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "release/files.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

Error unsafeEntry(std::string_view name) { return errorf("entrada insegura no arquivo: {}", text::quote(name)); }

// Normalizing keeps a final "/", which would break the comparisons in safeJoin. The size test
// keeps a lone "/" from becoming empty.
std::string withoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Refuses a target reached through a symbolic link below folder.
Status noLinkOnTheWay(const fs::path& folder, const fs::path& target, std::string_view name) {
    // Both paths are compared as text, without touching the disk, so links are still visible to
    // the walk below. Folder itself is the starting point and is not tested.
    fs::path rel = target.lexically_relative(folder);
    fs::path at = folder;
    for (const auto& part : rel) {
        // A target equal to folder gives the relative path ".", which adds no step to walk.
        if (part.empty() || part == ".") continue;
        at /= part;
        // lstat describes the link itself where stat would follow it. The last component is tested
        // too, so an existing link at the target is refused as well.
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return {};  // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) return fail(unsafeEntry(name));
    }
    return {};
}

Error archiveError(archive* a, std::string_view what) {
    // libarchive gives null when it has recorded no error text.
    const char* msg = archive_error_string(a);
    return errorf("{}: {}", what, msg ? msg : "erro desconhecido");
}

// Writes the data of the entry whose header was read last. total is shared by the entries of one
// archive, so many small files count against the limit just as one large file does.
Status writeEntry(archive* a, const fs::path& target, mode_t perm, std::uint64_t& total) {
    if (auto st = files::mkdirs(target.parent_path()); !st) return st;
    // O_NOFOLLOW makes the open fail if the last component is a link. perm applies, less the
    // umask, when the file is created; a file that already exists is truncated and keeps its mode.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm);
    if (fd < 0) return fail(fsutil::errnoError("open", target, errno));
    // Closes fd on every return below. It holds the address of the local fd, so fd must not be
    // reassigned while it lives.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    char buf[65536];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n < 0) return fail(archiveError(a, "read " + target.filename().string()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Tested before the write, so the block that passes the limit does not reach the disk;
        // blocks written earlier stay there.
        if (total > kExtractLimit) {
            return fail(errorf("conteúdo do arquivo excede o limite de {} bytes", kExtractLimit));
        }
        // write may take fewer bytes than asked, so off advances by what was taken until the block
        // is done.
        for (la_ssize_t off = 0; off < n;) {
            ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(fsutil::errnoError("write", target, errno));
            }
            off += w;
        }
    }
    return {};
}

}  // namespace

// Works on the text of the paths: with folder "/tmp/x", the name "a/./b" gives "/tmp/x/a/b", while
// "a/../../y" normalizes to "/tmp/y" and is refused.
Result<fs::path> safeJoin(const fs::path& folder, std::string_view name) {
    if (name.starts_with("/")) return fail(unsafeEntry(name));
    std::string base = withoutTrailingSlash(folder.lexically_normal().string());
    std::string joined = withoutTrailingSlash((fs::path(base) / fs::path(name)).lexically_normal().string());
    // The added "/" matters: without it "../x2/f" would give "/tmp/x2/f" and pass as a path below
    // "/tmp/x". Equality admits names such as "./" that mean the folder itself.
    if (joined != base && !joined.starts_with(base + "/")) return fail(unsafeEntry(name));
    return fs::path(joined);
}

Status extractArchive(std::string_view bytes, std::string_view type, const fs::path& folder) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    // Types other than "zip" are read as a gzip-compressed tar.
    if (type == "zip") {
        archive_read_support_format_zip(a.get());
    } else {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    }
    // libarchive reads from this memory without copying it, so bytes must stay valid until the
    // last entry is read.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archiveError(a.get(), "open archive"));
    }
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still delivers a usable entry; other results end the extraction, leaving
        // what was already written in folder.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archiveError(a.get(), "read archive"));
        const char* raw = archive_entry_pathname(e);
        std::string name = raw ? raw : "";
        auto target = safeJoin(folder, name);
        if (!target) return fail(target.error());
        // Must come before mkdirs and writeEntry, since both would follow a linked parent folder.
        if (auto st = noLinkOnTheWay(folder, *target, name); !st) return st;
        // A tar hard link can carry the regular file type, which is why the file branch also tests
        // for a link target.
        mode_t kind = archive_entry_filetype(e);
        if (kind == AE_IFDIR) {
            if (auto st = files::mkdirs(*target); !st) return st;
        } else if (kind == AE_IFREG && archive_entry_hardlink(e) == nullptr) {
            // Keeps the nine permission bits and drops setuid, setgid and sticky.
            auto perm = static_cast<mode_t>(archive_entry_perm(e) & 0777);
            if (auto st = writeEntry(a.get(), *target, perm, total); !st) return st;
        }
        // Links, devices and the like are skipped: the reader moves past their data.
    }
    return {};
}

}  // namespace kivo::release
