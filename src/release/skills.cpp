// The skills a release carries (instruction folders for AI coding agents)
// and their installation into the skill folders of the agents found in the
// user's home folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/fsutil.hpp"
#include "release/files.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

// The error_code overload does not throw: a path that is missing or cannot be examined simply
// counts as no folder. Links are followed, so a linked folder counts as one.
bool isDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// An open folder, closed when it goes out of scope.
class Folder {
public:
    explicit Folder(int fd = -1) : fd_(fd) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(Folder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Folder& operator=(Folder&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

Error linkRefused(const fs::path& p) { return errorf("{} é um link simbólico: nada é escrito através dele", p.string()); }

// The folder name inside the open folder dir, created with 0755 when
// missing; a symbolic link there is refused, never followed.
Result<Folder> openChild(const Folder& dir, const std::string& name, const fs::path& shown) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return Folder(fd);
        int err = errno;
        struct stat st {};
        if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            return fail(linkRefused(shown));
        }
        if (err != ENOENT) return fail(fsutil::errnoError("open", shown, err));
        if (::mkdirat(dir.fd(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            return fail(fsutil::errnoError("mkdir", shown, errno));
        }
    }
    return fail(fsutil::errnoError("open", shown, ENOENT));
}

// Writes bytes as name inside dir with 0644: a new file renamed over the
// name, so that a link (symbolic or hard) already there is replaced, never
// written through.
Status replaceChild(const Folder& dir, const std::string& name, std::string_view bytes, const fs::path& shown) {
    auto suffix = fsutil::randomHex(8);
    if (!suffix) return fail(suffix.error());
    std::string tmp = ".kivo-skill-" + *suffix;
    int fd = ::openat(dir.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(fsutil::errnoError("create", shown, errno));
    Status st;
    for (size_t off = 0; off < bytes.size() && st;) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) st = fail(fsutil::errnoError("write", shown, errno));
        else off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && st) st = fail(fsutil::errnoError("close", shown, errno));
    if (st && ::renameat(dir.fd(), tmp.c_str(), dir.fd(), name.c_str()) != 0) {
        st = fail(fsutil::errnoError("rename", shown, errno));
    }
    if (!st) ::unlinkat(dir.fd(), tmp.c_str(), 0);
    return st;
}

// Copies the folder src into the open folder dst (shown as shown), walking
// it in lexical order: folders 0755, files 0644. Files already in dst that
// src lacks stay.
Status copyTree(const fs::path& src, const Folder& dst, const fs::path& shown) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return fail(wrap(fsutil::fsError(ec), "read " + src.string()));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& e : entries) {
        std::string name = e.path().filename().string();
        auto st = e.symlink_status(ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "stat " + e.path().string()));
        if (fs::is_directory(st)) {
            auto sub = openChild(dst, name, shown / name);
            if (!sub) return fail(sub.error());
            if (auto s = copyTree(e.path(), *sub, shown / name); !s) return s;
        } else if (fs::is_regular_file(st)) {
            auto bytes = fsutil::readFile(e.path());
            if (!bytes) return fail(bytes.error());
            if (auto s = replaceChild(dst, name, *bytes, shown / name); !s) return s;
        }
    }
    return {};
}

// Copies src to dst, a folder below home: every folder from home down to dst
// and inside it is opened without following a symbolic link, so that no
// link in the home folder sends a file elsewhere.
Status copySkill(const fs::path& src, const fs::path& home, const fs::path& dst) {
    fs::path rel = dst.lexically_relative(home);
    if (rel.empty() || *rel.begin() == "..") return fail(errorf("{} não está na pasta pessoal {}", dst.string(), home.string()));
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(fsutil::errnoError("open", home, errno));
    Folder at(fd);
    fs::path shown = home;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        shown /= part;
        auto next = openChild(at, part.string(), shown);
        if (!next) return fail(next.error());
        at = std::move(*next);
    }
    return copyTree(src, at, dst);
}

}  // namespace

// Pairs the folder name inside the release with the name it is installed under: "skill-design" of
// the release becomes "kivo-design" in each agent's skill folder.
const std::vector<Skill>& skillTable() {
    static const std::vector<Skill> table{
        {"skill", "kivo-cli"},         {"skill-design", "kivo-design"}, {"skill-decks", "kivo-decks"},
        {"skill-scope", "kivo-scope"}, {"skill-mockup", "kivo-mockup"},
    };
    return table;
}

// The skill folders need not exist yet, as copyTree creates them; only the agent's own folder is
// looked for. Two agents can share one target, and .cursor counts only when neither of the first
// two targets was chosen: a home with .codex and .cursor gives just .agents/skills.
std::vector<fs::path> agentSkillBases(const fs::path& home) {
    std::vector<fs::path> bases;
    // With an empty home the paths below would be relative and would be searched in the current
    // folder.
    if (home.empty()) return bases;
    bool claude = isDir(home / ".claude");
    bool agents = isDir(home / ".agents") || isDir(home / ".codex");
    if (claude) bases.push_back(home / ".claude" / "skills");
    if (agents) bases.push_back(home / ".agents" / "skills");
    if (isDir(home / ".config" / "opencode")) bases.push_back(home / ".config" / "opencode" / "skills");
    if (isDir(home / ".cursor") && !claude && !agents) bases.push_back(home / ".cursor" / "skills");
    return bases;
}

// The home folder from HOME only: without one there are no skills to install.
fs::path skillHome() {
    const char* home = std::getenv("HOME");
    if (!home || !*home || home[0] != '/') return {};
    return fs::path(home).lexically_normal();
}

std::vector<fs::path> detectAgents() { return agentSkillBases(skillHome()); }

// Looks only at whether each SKILL.md exists, not at its content, so an outdated skill does not
// count as missing. Without bases the answer is false.
bool missingSkills(const std::vector<fs::path>& bases) {
    for (const auto& base : bases) {
        for (const auto& s : skillTable()) {
            if (!isFile(base / s.installed / "SKILL.md")) return true;
        }
    }
    return false;
}

void installSkills(const fs::path& releaseFolder, std::FILE* out, const fs::path& home,
                   const std::vector<fs::path>& bases) {
    if (bases.empty()) return;
    for (const auto& s : skillTable()) {
        fs::path src = releaseFolder / s.folder;
        if (!isFile(src / "SKILL.md")) continue;
        for (const auto& base : bases) {
            fs::path dst = base / s.installed;
            if (auto st = copySkill(src, home, dst); st) {
                std::fprintf(out, "  skill atualizada: %s\n", dst.c_str());
            } else {
                std::fprintf(out, "  aviso: falha ao instalar skill %s em %s: %s\n", s.installed, dst.c_str(),
                             st.error().text().c_str());
            }
        }
    }
}

void installSkills(const fs::path& releaseFolder, std::FILE* out) {
    installSkills(releaseFolder, out, skillHome(), detectAgents());
}

// One missing skill is enough to download the whole release, and then every skill it carries is
// installed again, not just the missing one.
Status syncSkills(std::FILE* out) {
    if (!missingSkills(detectAgents())) return {};
    std::fprintf(out, "Sincronizando skills que faltam...\n");
    auto folder = downloadRelease(out);
    if (!folder) return fail(folder.error());
    installSkills(*folder, out);
    // No guard holds this folder, so a return added between the download and this line would leave
    // it behind.
    files::removeAll(*folder);
    return {};
}

}  // namespace kivo::release
