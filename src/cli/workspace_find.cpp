#include "cli/workspace_find.hpp"

#include <filesystem>

#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "core/fsutil.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

namespace fs = std::filesystem;

Result<std::string> findWorkspace() {
    const std::string& flag = globals().workspace;
    if (!flag.empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(flag, ec);
        if (ec) return fail(fsutil::fsError(ec));
        abs = abs.lexically_normal();
        std::string root = abs.string();
        if (root.size() > 1 && root.back() == '/') root.pop_back();
        if (!fs::exists(fs::symlink_status(abs / ".kivo", ec))) {
            return fail(newExitf(ExitNoWorkspace, "no .kivo/ at {}", root));
        }
        return root;
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(fsutil::fsError(ec));
    auto ws = workspace::WalkUp(cwd.string());
    if (!ws) {
        // The walk names an interrupted init and its remedy itself.
        if (ws.error().text() != workspace::ErrNoWorkspace.name) return fail(newExit(ExitNoWorkspace, ws.error()));
        return fail(newExitf(ExitNoWorkspace, "{} (run `kivo init` first)", ws.error().text()));
    }
    return ws->Root;
}

CompleteFn workspaceCompleter(std::function<Completion(const std::string& root, const std::string& partial)> fn) {
    return [fn = std::move(fn)](const std::string& partial) {
        // Without a workspace, completion offers nothing and the error is dropped.
        auto root = findWorkspace();
        return root ? fn(*root, partial) : Completion{};
    };
}

}  // namespace kivo::cli
