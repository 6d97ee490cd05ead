// The skills a release carries (instruction folders for AI coding agents)
// and their installation into the skill folders of the agents found in the
// user's home folder.
#include <algorithm>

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

// Copies the folder src into dst, walking it in lexical order: folders
// 0755, files 0644. Files already in dst that src lacks stay.
Status copyTree(const fs::path& src, const fs::path& dst) {
    // Stops at the first failure and leaves what was copied until then in place; there is no
    // rollback.
    if (auto st = files::mkdirs(dst); !st) return st;
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // Each folder is listed in full before its first entry is copied. An error ends the loop
    // through ec and is reported right after it, so a listing cut short is not taken for a
    // complete one.
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return fail(wrap(fsutil::fsError(ec), "read " + src.string()));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& e : entries) {
        fs::path to = dst / e.path().filename();
        // symlink_status does not follow links, so a link inside src is neither a folder nor a
        // regular file here and is skipped.
        auto st = e.symlink_status(ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "stat " + e.path().string()));
        if (fs::is_directory(st)) {
            if (auto s = copyTree(e.path(), to); !s) return s;
        } else if (fs::is_regular_file(st)) {
            auto bytes = fsutil::readFile(e.path());
            if (!bytes) return fail(bytes.error());
            if (auto s = files::mkdirs(to.parent_path()); !s) return s;
            if (auto s = files::writeWithMode(to, *bytes, 0644); !s) return s;
        }
    }
    return {};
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

std::vector<fs::path> detectAgents() { return agentSkillBases(fsutil::homeDir()); }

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

// A failed copy is reported on out and the remaining skills and bases are still tried; the caller
// learns nothing of it.
void installSkills(const fs::path& releaseFolder, std::FILE* out, const std::vector<fs::path>& bases) {
    if (bases.empty()) return;
    for (const auto& s : skillTable()) {
        fs::path src = releaseFolder / s.folder;
        if (!isFile(src / "SKILL.md")) continue;
        for (const auto& base : bases) {
            fs::path dst = base / s.installed;
            if (auto st = copyTree(src, dst); st) {
                std::fprintf(out, "  skill atualizada: %s\n", dst.c_str());
            } else {
                std::fprintf(out, "  aviso: falha ao instalar skill %s em %s: %s\n", s.installed, dst.c_str(),
                             st.error().text().c_str());
            }
        }
    }
}

void installSkills(const fs::path& releaseFolder, std::FILE* out) { installSkills(releaseFolder, out, detectAgents()); }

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
