// `kivo update`: the latest release replaces the running program, after its
// checksum was verified and its archive extracted completely; then the
// skills are installed and competing copies on the search path dealt with.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/interrupt.hpp"
#include "core/text.hpp"
#include "release/files.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

// The two exit codes this command reports: no right to write the program's folder, and any other
// failure of the update.
constexpr int kNeedsPrivilege = ExitUpdatePrivilege;
constexpr int kFailed = ExitUpdateFailed;

// Appends the cause's text directly to the prefix, so each prefix must bring its own ": ". The
// exit code is fixed to kFailed; the privilege error needs another one and is therefore built with
// updateError itself.
Error causedUpdateError(std::string errCode, std::string_view prefix, const Error& cause) {
    return updateError(kFailed, std::move(errCode), std::string(prefix) + cause.text());
}

// Removes a folder when it goes out of scope.
class FolderGuard {
public:
    explicit FolderGuard(fs::path p) : p_(std::move(p)) {}
    ~FolderGuard() { files::removeAll(p_); }
    // A copied guard would remove the folder as soon as the first of the two went away, while the
    // other was still relied on.
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;

private:
    fs::path p_;
};

// Release notes come from the release host: each line is escaped for the
// terminal (a carriage return before a line's end is taken as part of it).
std::string shownNotes(std::string_view notes) {
    // The text is split before it is escaped, so that the line breaks never reach escapeControls
    // and the notes keep their layout.
    std::vector<std::string> lines = text::split(notes, '\n');
    for (auto& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = text::escapeControls(line);
    }
    return text::join(lines, "\n");
}

// A new folder in the system's temporary folder (TMPDIR, else /tmp); a
// failure names the folder.
Result<fs::path> makeTempFolder() {
    const char* env = std::getenv("TMPDIR");
    fs::path base = env && *env ? fs::path(env) : fs::path("/tmp");
    std::string pattern = (base / "kivo-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(fsutil::errnoError("mkdtemp", base, errno));
    return fs::path(pattern);
}

// An open folder whose lock is held until it goes out of scope.
class FolderLock {
public:
    explicit FolderLock(int fd) : fd_(fd) {}
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// Updates of one program take turns: the lock is on the program's folder, so
// it survives the program file being replaced. A second update while one
// runs stops before it downloads; one that started from a program another
// update has since replaced stops too, so that the .old file stays the
// previous program.
Result<std::unique_ptr<FolderLock>> lockProgram(const BinaryLocation& where) {
    auto busy = [&](std::string why) {
        return fail(updateError(kFailed, "UPDATE_SWAP", "falha ao substituir o binário: " + why));
    };
    int fd = ::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return busy(fsutil::errnoError("open", where.folder, errno).text());
    auto lock = std::make_unique<FolderLock>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return busy(fmt::format("outra atualização do kivo está em andamento em {}", where.folder.string()));
    }
    struct stat running {}, installed {};
    if (::stat("/proc/self/exe", &running) != 0 || ::stat(where.path.c_str(), &installed) != 0 ||
        running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) {
        return busy(fmt::format("{} foi substituído por outra atualização", where.path.string()));
    }
    return lock;
}

// A program installed by the system's package manager is updated by it.
Status notPackaged(const BinaryLocation& where) {
    auto pkg = packageOwner(where.path);
    if (!pkg) return {};
    return fail(updateError(kFailed, "UPDATE_PACKAGED",
                            fmt::format("o kivo em {} foi instalado pelo pacote {} do sistema e não se atualiza sozinho",
                                        where.path.string(), *pkg),
                            fmt::format("rode: sudo apt update && sudo apt install --only-upgrade {}", *pkg)));
}

void reportConflicts(const fs::path& program, std::FILE* out, std::FILE* err) {
    for (const auto& c : scanConflicts(program)) {
        std::error_code ec;
        if (c.ours && !c.package && c.writable && fs::remove(c.path, ec) && !ec) {
            std::fprintf(out, "Removido kivo concorrente: %s\n", c.path.c_str());
            continue;
        }
        std::fflush(out);
        if (c.package) {
            // The package manager's file: reported, never deleted.
            std::fprintf(err, "Conflito no PATH: %s pertence ao pacote %s e não foi removido. Rode: sudo apt remove %s\n",
                         c.path.c_str(), c.package->c_str(), c.package->c_str());
        } else if (c.ours) {
            std::fprintf(err, "Conflito no PATH: %s (tem prioridade sobre o atualizado). Rode: sudo rm %s\n",
                         c.path.c_str(), c.path.c_str());
        } else {
            // Not recognisably this program: reported, never deleted.
            std::fprintf(err, "Conflito no PATH: %s não foi reconhecido como uma cópia do kivo e não foi removido\n",
                         c.path.c_str());
        }
    }
}

// Replaces the program by the one of the downloaded release and installs
// the release's skills; the release folder is gone when this returns.
Status installRelease(const BinaryLocation& where, std::FILE* out) {
    auto folder = downloadRelease(out);
    if (!folder) return fail(folder.error());
    FolderGuard guard(*folder);

    auto program = fsutil::readFile(*folder / programFileName());
    if (!program) {
        return fail(causedUpdateError("UPDATE_EXTRACT", "binário não encontrado no release: ", program.error()));
    }
    if (program->empty()) {
        return fail(updateError(kFailed, "UPDATE_EXTRACT",
                                "binário não encontrado no release: " + programFileName() + " está vazio"));
    }
    if (auto s = swapBinary(where.path, *program, fs::perms(0755)); !s) {
        return fail(causedUpdateError("UPDATE_SWAP", "falha ao substituir o binário: ", s.error()));
    }
    std::fprintf(out, "Binário atualizado: %s\n", where.path.c_str());
    installSkills(*folder, out);
    return {};
}

}  // namespace

// The Error is built from msg before msg is moved into the payload; the other way round its text
// could be empty. The payload is what carries the exit code, the short code and the suggested fix
// along with the error.
Error updateError(int code, std::string errCode, std::string msg, std::string fix) {
    Error e(msg);
    e.withPayload(UpdateError{.Code = code, .ErrCode = std::move(errCode), .Msg = std::move(msg), .Fix = std::move(fix)});
    return e;
}

// On success the folder belongs to the caller, who must remove it: RunSelfUpdate does so with a
// FolderGuard, syncSkills by hand. Each failure after the folder was made has to leave through
// abandon, or the folder stays behind in the temporary directory.
Result<fs::path> downloadRelease(std::FILE* out) {
    auto folder = makeTempFolder();
    if (!folder) return fail(causedUpdateError("UPDATE_IO", "falha ao criar diretório temporário: ", folder.error()));
    std::string artifact = currentArtifact();
    std::fprintf(out, "Baixando %s...\n", artifact.c_str());
    std::fflush(out);
    auto abandon = [&](Error e) -> Result<fs::path> {
        files::removeAll(*folder);
        return fail(std::move(e));
    };
    // The archive is verified before anything is extracted.
    auto artifactURL = releaseFileURL(artifact);
    if (!artifactURL) return abandon(causedUpdateError("UPDATE_DOWNLOAD", "falha ao baixar o release: ", artifactURL.error()));
    auto archive = httpGetBytes(*artifactURL, kArtifactTimeout, kArchiveBodyLimit);
    if (!archive) return abandon(causedUpdateError("UPDATE_DOWNLOAD", "falha ao baixar o release: ", archive.error()));
    auto sumsURL = releaseFileURL("checksums.txt");
    // A URL that could not be built and a download that failed end up in the same Result, so the
    // one check below stops the update for both. There is no path that goes on to the extraction
    // without checksums.
    Result<std::string> sums = sumsURL ? httpGetBytes(*sumsURL, kChecksumsTimeout, kArchiveBodyLimit)
                                       : Result<std::string>(std::unexpected(sumsURL.error()));
    if (!sums) {
        return abandon(causedUpdateError(
            "UPDATE_CHECKSUM", "não foi possível obter checksums.txt para verificação — atualização abortada: ",
            sums.error()));
    }
    if (auto v = verifyChecksum(*archive, artifact, *sums); !v) {
        return abandon(updateError(kFailed, "UPDATE_CHECKSUM", v.error().text()));
    }
    std::fprintf(out, "Checksum OK\n");
    // The type follows from the artifact's name: one ending in ".zip" is unpacked as zip, any
    // other as tar.gz.
    std::string type = artifact.ends_with(".zip") ? "zip" : "tar.gz";
    if (auto x = extractArchive(*archive, type, *folder); !x) {
        return abandon(causedUpdateError("UPDATE_EXTRACT", "falha ao extrair o release: ", x.error()));
    }
    return *folder;
}

Status RunSelfUpdate(std::FILE* out, std::FILE* err, std::string_view running) {
    std::string current(running);
    auto where = locateBinary();
    if (!where) {
        return fail(causedUpdateError("UPDATE_LOCATE_FAILED", "não foi possível localizar o binário do kivo: ", where.error()));
    }
    if (auto s = notPackaged(*where); !s) return s;
    auto latest = fetchLatest();
    if (!latest) {
        return fail(causedUpdateError("UPDATE_FETCH_FAILED", "não foi possível verificar a última versão: ", latest.error()));
    }
    if (!isNewer(*latest, running)) {
        std::fprintf(out, "Você já está na última versão (%s).\n", current.c_str());
        std::fflush(out);
        if (auto s = syncSkills(out); !s) {
            std::fflush(out);
            std::fprintf(err, "  aviso: não foi possível sincronizar skills: %s\n", s.error().text().c_str());
        }
        return {};
    }
    if (!dirWritable(where->folder)) {
        return fail(updateError(kNeedsPrivilege, "UPDATE_NEEDS_PRIVILEGE",
                                fmt::format("o kivo está em {}, que exige privilégio para escrever", where->folder.string()),
                                "rode: sudo kivo update"));
    }
    auto lock = lockProgram(*where);
    if (!lock) return fail(lock.error());
    // The first Ctrl-C ends the download in flight; the temporary folder is
    // removed and the program stays as it was.
    interrupt::Graceful graceful;
    std::fprintf(out, "Atualizando %s → %s\n", current.c_str(), latest->c_str());
    if (auto url = releaseFileURL("CHANGELOG.md"); url) {
        if (auto changelog = httpGetString(*url, kChangelogTimeout); changelog) {
            std::string notes = notesAbove(*changelog, running);
            if (!notes.empty()) std::fprintf(out, "\nO que muda:\n%s\n\n", shownNotes(notes).c_str());
        }
    }
    std::fflush(out);

    if (auto s = installRelease(*where, out); !s) {
        return interrupt::requested() ? fail(interrupt::interruptedError()) : s;
    }
    // The release folder is gone before the search path is looked at.
    reportConflicts(where->path, out, err);
    std::fprintf(out, "Pronto: %s → %s. Rode 'kivo version' para confirmar.\n", current.c_str(), latest->c_str());
    return {};
}

}  // namespace kivo::release
