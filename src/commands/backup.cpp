// kivo backup: the workspace folder as a gzip-compressed tar archive.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <utf8proc.h>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/fsutil.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace fs = std::filesystem;

// Writes the workspace folder into a gzip-compressed tar, to a file or to standard output, then
// reports how many files and bytes went in. The command callback finds the root and picks the
// destination. A writer then goes through open, walk and close in that order, recursing through
// the folders and passing over the lock, session files, earlier backups and the archive itself. A
// file destination is built under a temporary name and renamed only after walk and close have both
// succeeded. The writer's counters feed the summary, which moves to the error stream when the
// archive occupies standard output.
std::string humanBytes(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    const char units[] = {'K', 'M', 'G', 'T'};
    double v = static_cast<double>(n) / 1024;
    size_t u = 0;
    // The first division is already done, so index 0 means KiB: 1536 gives "1.5 KiB", and 5242880
    // becomes 5120, then 5.0 with u = 1, "5.0 MiB". Stopping at u = 3 keeps the index inside
    // units, so larger sizes stay in TiB.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}iB", v, units[u]);
}

// Takes the path relative to the root, with no leading slash. walk does not descend into a folder
// this rejects, so a match on ".kivo/state" drops the whole subtree.
bool shouldSkipBackup(const std::string& rel, bool excludeState) {
    if (rel == ".kivo/.lock") return true;
    // A local session holds the user's tokens: never part of a snapshot.
    if (rel == ".kivo-session" || rel.ends_with("/.kivo-session")) return true;
    if (!excludeState) return false;
    // The slash in the prefix matters: ".kivo/state/x" is left out, while a sibling such as
    // ".kivo/state2" is kept.
    return rel == ".kivo/state" || rel.starts_with(".kivo/state/") || rel == ".kivo/sync.log";
}

namespace {

// True when the first n characters exist and are ASCII digits; what follows them is left to the
// caller. The size test comes first because the range would otherwise run past the end.
bool digits(std::string_view s, size_t n) {
    return s.size() >= n && std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// An archive a default backup of this workspace wrote: "<prefix>--<date>-<time>.tar.gz",
// the prefix being the lineage's first 8 characters or "kivo-backup", or its
// temporary ".partial-XXXXXX" sibling left by a backup cut short.
bool isOwnBackupName(std::string_view name, std::string_view lineagePrefix) {
    for (std::string_view prefix : {lineagePrefix, std::string_view("kivo-backup")}) {
        // An empty lineage prefix would match the start of every name, so it is passed over and
        // only "kivo-backup" is tried.
        if (prefix.empty() || !name.starts_with(prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        // Offsets in rest: "--" at 0, eight date digits at 2, "-" at 10, six time digits at 11, 17
        // characters in all. The size is tested before rest[10] is read.
        if (!rest.starts_with("--") || !digits(rest.substr(2), 8) || rest.size() < 17 || rest[10] != '-' ||
            !digits(rest.substr(11), 6)) {
            continue;
        }
        rest.remove_prefix(17);
        if (!rest.starts_with(".tar.gz")) continue;
        rest.remove_prefix(7);
        if (rest.empty()) return true;
        // ".partial-" is 9 characters and the mkstemps suffix 6, hence 15. Any other ending makes
        // the name a user's own file, which stays in the backup.
        if (rest.starts_with(".partial-") && rest.size() == 15) return true;
    }
    return false;
}

// The lineage of the workspace, or empty when it cannot be read.
std::string readWorkspaceLineage(const std::string& root) {
    auto bytes = fsutil::readFile(fs::path(root) / ".kivo" / "workspace.json");
    if (!bytes || bytes->empty()) return {};
    auto v = json::parse(*bytes);
    if (!v) return {};
    return json::stringMember(*v, "lineage");
}

// Lets unique_ptr free the libarchive writer on every return path, including a failed open or
// walk.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

bool validUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A negative result marks an invalid sequence. Zero is refused too, since the loop would
        // then never advance. An empty string never enters the loop and counts as valid.
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// While alive, this thread converts text as UTF-8, whatever the process's
// locale: archive names are written in UTF-8.
class UTF8Locale {
public:
    UTF8Locale() {
        // The locale names differ between systems, so the first one that loads is used. When none
        // loads, loc_ stays null and the thread keeps the locale it had.
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            loc_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (loc_) break;
        }
        if (loc_) old_ = ::uselocale(loc_);
    }
    ~UTF8Locale() {
        if (!loc_) return;
        ::uselocale(old_);
        ::freelocale(loc_);
    }
    // A copy would restore and free the same locale a second time.
    UTF8Locale(const UTF8Locale&) = delete;
    UTF8Locale& operator=(const UTF8Locale&) = delete;

private:
    locale_t loc_ = nullptr;
    locale_t old_ = nullptr;
};

// Identifies a file by device and inode together, because inode numbers repeat across file
// systems. With set false it matches nothing, which is how an absent target or a pipe is
// expressed.
struct FileID {
    dev_t dev = 0;
    ino_t ino = 0;
    bool set = false;
    bool matches(const struct stat& st) const { return set && st.st_dev == dev && st.st_ino == ino; }
};

// Holds the state of one archive. Call open, then walk(""), then close, and read the counters
// last. It keeps a reference to the Output, which must outlive it, and it does not own the
// descriptor given to open.
class BackupWriter {
public:
    // The archive being written (its temporary file, and the target it will
    // replace) is passed over by identity, however the root was named.
    // Earlier backups of the workspace (by their default names) are left out
    // too: each backup would otherwise hold all the ones before it.
    BackupWriter(const Output& out, std::string root, FileID output, FileID target, bool excludeState,
                 std::string lineagePrefix)
        : out_(out),
          root_(std::move(root)),
          output_(output),
          target_(target),
          excludeState_(excludeState),
          lineagePrefix_(std::move(lineagePrefix)) {}

    // The filter and format have to be chosen before the archive is opened. libarchive does not
    // close a descriptor opened this way, so the caller closes it, after close() has written the
    // last bytes.
    Status open(int fd) {
        a_.reset(archive_write_new());
        if (archive_write_add_filter_gzip(a_.get()) != ARCHIVE_OK ||
            archive_write_set_format_pax_restricted(a_.get()) != ARCHIVE_OK ||
            archive_write_open_fd(a_.get(), fd) != ARCHIVE_OK) {
            return fail(archiveError("open archive"));
        }
        return {};
    }

    // Archives what lies below rel, with "" standing for the root, and stops at the first error.
    // The root folder gets no entry of its own; names in the archive are relative to it.
    Status walk(const std::string& rel) {
        std::string dir = rel.empty() ? root_ : root_ + "/" + rel;
        std::vector<std::string> names;
        {
            // The inner scope closes the folder before the recursion starts, so a deep tree does
            // not hold one descriptor per level.
            std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
            if (!d) return fail(fsutil::errnoError("open", dir, errno));
            while (dirent* e = ::readdir(d.get())) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
        }
        // readdir gives names in no fixed order; sorting makes the order of entries repeatable.
        std::sort(names.begin(), names.end());
        // The total grows as folders are found, and each name advances it once before any skip, so
        // skipped names still bring the count up to the total.
        progress::addTotal(names.size());
        for (const auto& n : names) {
            progress::advance();
            std::string childRel = rel.empty() ? n : rel + "/" + n;
            std::string abs = root_ + "/" + childRel;
            struct stat st {};
            // lstat describes a symbolic link itself, so links are stored as links and never
            // followed: the walk cannot loop through one or leave the workspace by it.
            if (::lstat(abs.c_str(), &st) != 0) return fail(fsutil::errnoError("lstat", abs, errno));
            bool isDir = S_ISDIR(st.st_mode);
            if (!isDir && (output_.matches(st) || target_.matches(st))) continue;
            // Only the last part of the path is compared, so old backups are recognised in
            // subfolders too. A folder with such a name is still archived.
            if (!isDir && isOwnBackupName(n, lineagePrefix_)) continue;
            if (shouldSkipBackup(childRel, excludeState_)) continue;
            if (!isDir && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
                // Sockets, FIFOs and devices have no content to keep.
                progress::clearLine();
                out_.note("note: skipped {}: not a regular file, folder or symbolic link\n",
                          ours(text::quote(childRel)));
                continue;
            }
            // A folder's entry is written before its children, so an extractor meets the folder
            // first.
            if (auto s = addEntry(childRel, abs, st); !s) return s;
            if (isDir) {
                if (auto s = walk(childRel); !s) return s;
            }
        }
        return {};
    }

    // Writes the end of the archive and the compressor's remaining data. A full disk may show only
    // here, so the result counts as much as walk's.
    Status close() {
        if (archive_write_close(a_.get()) != ARCHIVE_OK) return fail(archiveError("finish archive"));
        return {};
    }

    std::uint64_t files = 0;
    // Content bytes read from regular files, before compression; headers, folders and links add
    // nothing.
    std::uint64_t bytes = 0;

private:
    Error archiveError(std::string_view what) {
        // libarchive returns null when it has recorded no message.
        const char* msg = archive_error_string(a_.get());
        return errorf("{}: {}", what, msg ? msg : "unknown archive error");
    }

    Status addEntry(const std::string& rel, const std::string& abs, const struct stat& st) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
        archive_entry_copy_stat(e.get(), &st);
        bool utf8 = validUTF8(rel);
        if (utf8) {
            archive_entry_set_pathname_utf8(e.get(), rel.c_str());
        } else {
            // Kept as the bytes it is; libarchive marks it as binary.
            archive_entry_set_pathname(e.get(), rel.c_str());
            out_.note("note: {}: name is not valid UTF-8; archived as raw bytes\n", ours(text::quote(rel)));
        }
        // Owner and group names are left empty; the numeric ids come from the stat copied above.
        archive_entry_set_uname(e.get(), "");
        archive_entry_set_gname(e.get(), "");
        if (S_ISLNK(st.st_mode)) {
            // readlink cuts a long target without saying so and adds no terminator. The 256 spare
            // bytes cover a link changed since lstat or a file system that reports size 0. A
            // 12-byte target gets a 268-byte buffer, then shrinks to 12.
            std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
            ssize_t n = ::readlink(abs.c_str(), target.data(), target.size());
            if (n < 0) return fail(fsutil::errnoError("readlink", abs, errno));
            target.resize(static_cast<size_t>(n));
            if (validUTF8(target)) {
                archive_entry_set_symlink_utf8(e.get(), target.c_str());
            } else {
                archive_entry_set_symlink(e.get(), target.c_str());
                // From here the flag covers the link's target as well as its name, so the header's
                // warning is accepted for either.
                utf8 = false;
            }
        }
        bool regular = S_ISREG(st.st_mode);
        // lstat reports a size for folders and links too, but no data follows their headers, so
        // the entry must declare zero.
        if (!regular) archive_entry_set_size(e.get(), 0);
        // A name that is not UTF-8 gives a warning, and is written raw.
        int rc = archive_write_header(a_.get(), e.get());
        if (rc != ARCHIVE_OK && !(rc == ARCHIVE_WARN && !utf8)) return fail(archiveError("write " + rel));
        if (!regular) return {};
        int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(fsutil::errnoError("open", abs, errno));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                // close may overwrite errno, so the read's error is saved first.
                int err = errno;
                ::close(fd);
                return fail(fsutil::errnoError("read", abs, err));
            }
            if (n == 0) break;
            if (archive_write_data(a_.get(), buf, static_cast<size_t>(n)) < 0) {
                ::close(fd);
                return fail(archiveError("write " + rel));
            }
            bytes += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        ++files;
        return {};
    }

    std::unique_ptr<archive, ArchiveCloser> a_;
    const Output& out_;
    std::string root_;
    FileID output_, target_;
    bool excludeState_;
    std::string lineagePrefix_;
};

FileID fileIDOf(int fd) {
    struct stat st {};
    // A pipe cannot be met as a file in the walk, so only a regular file gets an identity.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return FileID{st.st_dev, st.st_ino, true};
}

// The walk starts from the root's real path: names below it are the same.
std::string walkRootOf(const std::string& root) {
    std::error_code ec;
    if (auto real = fs::canonical(root, ec); !ec) return real.string();
    return root;
}

// The size shown is that of the content read, not of the compressed archive. With onErrorStream
// the JSON envelope is built by hand, since standard output already carries the archive.
Status writeSummary(const Output& out, const std::string& where, const BackupWriter& w, bool onErrorStream) {
    if (out.json()) {
        json::Record data;
        data["output"] = where;
        data["files"] = w.files;
        data["bytes"] = w.bytes;
        if (!onErrorStream) {
            out.envelope("backup", std::nullopt, data);
        } else {
            json::Record env;
            env["schemaVersion"] = 1;
            env["command"] = "backup";
            env["data"] = data;
            cli::writeJSON(out.err(), env);
        }
        return {};
    }
    std::string line = fmt::format("{} Wrote backup to {}\n  {} file(s), {}\n", glyph("✓", "[ok]"),
                                   text::escapeControls(where), w.files, humanBytes(w.bytes));
    if (onErrorStream) {
        out.noteText(line);
    } else {
        out.text(line);
    }
    return {};
}

// `-o -`: the archive goes to standard output (a pipe or a file), and the
// summary to the error stream.
Status backupToOutput(Invocation& inv, const std::string& root, bool excludeState) {
    const Output& out = inv.out();
    // libarchive writes to a descriptor, so a stream that has none cannot receive the archive.
    if (::fileno(out.out()) < 0) {
        return fail(newExitf(ExitUsage, "-o - writes the archive itself to standard output: it cannot be filtered"));
    }
    if (isCharDevice(out.out())) {
        return fail(newExitf(ExitUsage, "refusing to write a binary archive to a terminal; redirect standard output "
                                        "or pass -o FILE"));
    }
    std::fflush(out.out());
    UTF8Locale utf8Names;
    // Standard output sent to a file inside the workspace is not archived into itself.
    BackupWriter w(out, walkRootOf(root), fileIDOf(::fileno(out.out())), {}, excludeState,
                   readWorkspaceLineage(root).substr(0, 8));
    // Nothing is buffered in the stream (flushed above): the archive's
    // bytes go straight to its descriptor.
    if (auto s = w.open(::fileno(out.out())); !s) return s;
    Status walked;
    {
        progress::Task task("backup");
        walked = w.walk("");
    }
    // The archive is closed even after a failed walk, but the walk's error is returned first, as
    // the earlier cause.
    auto closed = w.close();
    if (!walked) return walked;
    if (!closed) return closed;
    return writeSummary(out, "-", w, true);
}

Status runBackup(Invocation& inv, const std::string& output, bool excludeState) {
    auto root = inv.workspaceRoot();
    if (!root) return fail(root.error());
    const Output& out = inv.out();
    if (output == "-") return backupToOutput(inv, *root, excludeState);
    std::string given = output;
    std::string lineage = readWorkspaceLineage(*root);
    if (given.empty()) {
        // Whole seconds keep a fraction out of %S, which would break the six-digit time that
        // isOwnBackupName expects.
        auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", now);
        given = lineage.empty() ? fmt::format("./kivo-backup--{}.tar.gz", stamp)
                                : fmt::format("./{}--{}.tar.gz", lineage.substr(0, 8), stamp);
    }
    std::error_code ec;
    // A relative path is taken from the current folder, not from the workspace root.
    fs::path abs = fs::absolute(given, ec);
    if (ec) return fail(fsutil::fsError(ec));
    abs = abs.lexically_normal();
    // The archive is built beside its target and renamed into place only
    // when complete, so a failed backup never leaves a truncated archive
    // that looks like a good one.
    std::string tmpPath = abs.string() + ".partial-XXXXXX";
    // mkstemps replaces the X's inside tmpPath itself, so the later unlink and rename use the name
    // really created. Its folder must already exist.
    int fd = ::mkstemps(tmpPath.data(), 0);
    if (fd < 0) return fail(wrap(Error(fsutil::errnoError("open", abs, errno).text()), "create " + given));
    // The archive holds STATE, secret values included: it stays the owner's
    // (mkstemps creates it 0600), narrowed further by a stricter umask.
    ::fchmod(fd, 0600 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    FileID partialFile, targetFile;
    if (struct stat st{}; ::fstat(fd, &st) == 0) partialFile = FileID{st.st_dev, st.st_ino, true};
    // When no target exists yet, targetFile stays unset and matches nothing.
    if (struct stat st{}; ::stat(abs.c_str(), &st) == 0) targetFile = FileID{st.st_dev, st.st_ino, true};
    UTF8Locale utf8Names;
    BackupWriter w(out, walkRootOf(*root), partialFile, targetFile, excludeState, lineage.substr(0, 8));
    // Removes the temporary file and passes the error on. Any file already at the target stays
    // untouched, as only the rename replaces it.
    auto abandon = [&](Error err) {
        ::unlink(tmpPath.c_str());
        return fail(std::move(err));
    };
    if (auto s = w.open(fd); !s) {
        ::close(fd);
        return abandon(s.error());
    }
    Status walked;
    {
        progress::Task task("backup");
        walked = w.walk("");
    }
    auto closed = w.close();
    ::close(fd);
    if (!walked) return abandon(walked.error());
    if (!closed) return abandon(closed.error());
    // Both names are in one folder, hence on one file system, where rename replaces an existing
    // target in a single step.
    if (::rename(tmpPath.c_str(), abs.c_str()) != 0) {
        return abandon(wrap(fsutil::errnoError("rename", tmpPath, errno), "create " + given));
    }
    return writeSummary(out, abs.string(), w, false);
}

}  // namespace

void registerBackupCommand(Command& root) {
    struct Opts {
        std::string output;
        bool excludeState = false;
    };
    // The options are filled in after this function returns, so the callback shares ownership of
    // them. An empty output selects the default name.
    auto o = std::make_shared<Opts>();
    Command& c = addCommand(root, {.use = "backup",
                                   .shortHelp = "Snapshot the local workspace as a tar.gz",
                                   .longHelp = "Snapshot the local workspace as a tar.gz: WORKING and .kivo, with\n"
                                               "STATE and the sync log unless --exclude-state.\n\n"
                                               "Examples:\n"
                                               "  kivo backup\n"
                                               "  kivo backup -o ../demo-before-push.tar.gz --exclude-state"},
                            [o](Invocation& inv) { return runBackup(inv, o->output, o->excludeState); });
    c.app->addOption("-o,--output", o->output,
                      "output path (default: ./<lineage>--<timestamp>.tar.gz; - for standard output)");
    c.app->addFlag("--exclude-state", o->excludeState, "skip .kivo/state and .kivo/sync.log");
}

}  // namespace kivo::cli
