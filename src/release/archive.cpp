// Extraction of a release archive (zip or tar.gz) into a folder. Only
// regular files and folders are written; every entry must land inside the
// folder, neither by its name nor through a symbolic link already there.
//
// The archive is read three times: a listing that counts the entries and
// their sizes before anything is written, for tar a look at the raw headers
// (the archive library reports the old regular-file types "\0" and "7" as
// regular files, and only type "0" is wanted), then the extraction itself.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "release/files.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

constexpr std::size_t kTarBlock = 512;

Error unsafeEntry(std::string_view name) { return errorf("entrada insegura no arquivo: {}", text::quote(name)); }

Error tooLarge() { return errorf("conteúdo do arquivo excede o limite de {} bytes", kExtractLimit); }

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

Result<ArchivePtr> openArchive(std::string_view bytes, std::string_view type, bool raw = false) {
    ArchivePtr a(archive_read_new(), archive_read_free);
    if (!a) return fail(Error("open archive: biblioteca de arquivos indisponível"));
    if (raw) {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_raw(a.get());
    } else if (type == "zip") {
        archive_read_support_format_zip(a.get());
    } else {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    }
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archiveError(a.get(), "open archive"));
    }
    return a;
}

Result<archive_entry*> nextEntry(archive* a) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archiveError(a, "read archive"));
    return e;
}

bool isRegularFile(archive_entry* e) { return archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr; }

// The first reading: at most kMaxArchiveEntries entries whose declared sizes
// stay under the extraction limit. Gives, per entry, the position of its
// header in the uncompressed stream (-1 for entries that are not regular files).
Result<std::vector<std::int64_t>> listEntries(std::string_view bytes, std::string_view type) {
    auto a = openArchive(bytes, type);
    if (!a) return fail(a.error());
    std::vector<std::int64_t> positions;
    std::uint64_t declared = 0;
    for (;;) {
        auto e = nextEntry(a->get());
        if (!e) return fail(e.error());
        if (*e == nullptr) break;
        if (positions.size() == kMaxArchiveEntries) {
            return fail(errorf("o arquivo tem mais de {} entradas", kMaxArchiveEntries));
        }
        declared += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(*e), 0));
        std::int64_t at = archive_read_header_position(a->get());
        if (declared > kExtractLimit || at < 0 || static_cast<std::uint64_t>(at) > kExtractLimit) return fail(tooLarge());
        positions.push_back(isRegularFile(*e) ? at : -1);
    }
    return positions;
}

// The uncompressed tar stream, read forward only, a block at a time.
class TarStream {
public:
    explicit TarStream(ArchivePtr a) : a_(std::move(a)) {}

    // The block at pos, which is not before the previous one asked for.
    Result<std::string_view> blockAt(std::int64_t pos) {
        if (pos < start_) return fail(Error("read archive: cabeçalho tar fora de ordem"));
        auto drop = static_cast<std::size_t>(std::min<std::int64_t>(pos - start_, static_cast<std::int64_t>(buf_.size())));
        buf_.erase(0, drop);
        start_ += static_cast<std::int64_t>(drop);
        while (start_ + static_cast<std::int64_t>(buf_.size()) < pos + static_cast<std::int64_t>(kTarBlock)) {
            char chunk[65536];
            la_ssize_t n = archive_read_data(a_.get(), chunk, sizeof chunk);
            if (n < 0) return fail(archiveError(a_.get(), "read archive"));
            if (n == 0) return fail(Error("read archive: cabeçalho tar truncado"));
            buf_.append(chunk, static_cast<std::size_t>(n));
            if (start_ < pos) {
                auto skip = static_cast<std::size_t>(std::min<std::int64_t>(pos - start_, static_cast<std::int64_t>(buf_.size())));
                buf_.erase(0, skip);
                start_ += static_cast<std::int64_t>(skip);
            }
        }
        return std::string_view(buf_).substr(0, kTarBlock);
    }

private:
    ArchivePtr a_;
    std::string buf_;
    std::int64_t start_ = 0;  // stream offset of buf_[0]
};

// The size field of a tar header: octal digits, padded with blanks or NULs.
std::optional<std::uint64_t> headerSize(std::string_view block) {
    std::string_view field = block.substr(124, 12);
    std::uint64_t n = 0;
    bool digits = false;
    for (char c : field) {
        if ((c == ' ' || c == '\0') && !digits) continue;
        if (c == ' ' || c == '\0') break;
        if (c < '0' || c > '7' || n > (kExtractLimit << 3)) return std::nullopt;
        n = n * 8 + static_cast<std::uint64_t>(c - '0');
        digits = true;
    }
    return n;
}

// The type flag of the entry whose headers start at pos: extension headers
// (long names, pax records, volume labels) lead to the entry's own header.
Result<char> entryTypeFlag(TarStream& s, std::int64_t pos) {
    constexpr std::string_view kExtensions = "AgKLVXx";
    for (int hop = 0; hop < 16; ++hop) {
        auto block = s.blockAt(pos);
        if (!block) return fail(block.error());
        char flag = (*block)[156];
        if (flag == '\0' || kExtensions.find(flag) == std::string_view::npos) return flag;
        auto size = headerSize(*block);
        if (!size || *size > kExtractLimit) return fail(Error("read archive: cabeçalho tar inválido"));
        pos += static_cast<std::int64_t>(kTarBlock + (*size + kTarBlock - 1) / kTarBlock * kTarBlock);
    }
    return fail(Error("read archive: cabeçalho tar inválido"));
}

// Per entry, whether it is a regular file to write.
Result<std::vector<bool>> entriesToWrite(std::string_view bytes, std::string_view type) {
    auto positions = listEntries(bytes, type);
    if (!positions) return fail(positions.error());
    std::vector<bool> write(positions->size(), false);
    if (type == "zip") {
        for (std::size_t i = 0; i < write.size(); ++i) write[i] = (*positions)[i] >= 0;
        return write;
    }
    auto raw = openArchive(bytes, type, true);
    if (!raw) return fail(raw.error());
    if (auto e = nextEntry(raw->get()); !e || *e == nullptr) {
        return fail(e ? Error("read archive: arquivo vazio") : e.error());
    }
    TarStream stream(std::move(*raw));
    for (std::size_t i = 0; i < write.size(); ++i) {
        if ((*positions)[i] < 0) continue;
        auto flag = entryTypeFlag(stream, (*positions)[i]);
        if (!flag) return fail(flag.error());
        write[i] = *flag == '0';
    }
    return write;
}

Status writeEntry(archive* a, const fs::path& target, mode_t perm, std::uint64_t& total) {
    if (auto st = files::mkdirs(target.parent_path()); !st) return st;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm);
    if (fd < 0) return fail(fsutil::errnoError("open", target, errno));
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    char buf[65536];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n < 0) return fail(archiveError(a, "read " + target.filename().string()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > kExtractLimit) return fail(tooLarge());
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
    auto toWrite = entriesToWrite(bytes, type);
    if (!toWrite) return fail(toWrite.error());
    auto a = openArchive(bytes, type);
    if (!a) return fail(a.error());
    std::uint64_t total = 0;
    for (std::size_t i = 0;; ++i) {
        auto e = nextEntry(a->get());
        if (!e) return fail(e.error());
        if (*e == nullptr) break;
        if (i >= toWrite->size()) return fail(Error("read archive: entradas mudaram entre leituras"));
        const char* raw = archive_entry_pathname(*e);
        std::string name = raw ? raw : "";
        auto target = safeJoin(folder, name);
        if (!target) return fail(target.error());
        if (auto st = noLinkOnTheWay(folder, *target, name); !st) return st;
        if (archive_entry_filetype(*e) == AE_IFDIR) {
            if (auto st = files::mkdirs(*target); !st) return st;
        } else if ((*toWrite)[i]) {
            auto perm = static_cast<mode_t>(archive_entry_perm(*e) & 0777);
            if (auto st = writeEntry(a->get(), *target, perm, total); !st) return st;
        }
        // Links, devices, old regular-file types and the like are skipped:
        // the reader moves past their data.
    }
    return {};
}

}  // namespace kivo::release
