// The entry of every test binary. Before any test runs, HOME and the other
// user folders point at a fresh temporary folder, so that no test can read or
// write a real session, configuration or cache; the release notice is off.
// The folder is removed when the run ends (a death test's child uses its
// parent's). The real home's .kivo folder is
// listed before and after the run: a run that changed it fails, naming what
// changed.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

fs::path makeTempHome() {
    std::string tmpl = (fs::temp_directory_path() / "kivo-test-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

fs::path realHome() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Every entry below (and including) dir, without following links: its
// type, permissions, size and modification time. Empty when dir is absent.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    auto add = [&](const fs::path& p) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) return;
        char line[160];
        std::snprintf(line, sizeof line, "mode %o size %lld mtime %lld.%09ld", static_cast<unsigned>(st.st_mode),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long>(st.st_mtim.tv_nsec));
        out[p.string()] = line;
    };
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return out;
    add(dir);
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        add(it->path());
    }
    return out;
}

// The differences between two snapshots, one line each; empty when equal.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [path, was] : before) {
        auto it = after.find(path);
        if (it == after.end()) out += "  removed " + path + "\n";
        else if (it->second != was) out += "  changed " + path + " (" + was + " -> " + it->second + ")\n";
    }
    for (const auto& [path, now] : after) {
        if (!before.contains(path)) out += "  created " + path + " (" + now + ")\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path realKivo = realHome().empty() ? fs::path() : realHome() / ".kivo";
    const auto before = realKivo.empty() ? std::map<std::string, std::string>() : snapshot(realKivo);

    // A death test's child runs this binary again: it keeps the home its
    // parent made (in its environment), which the parent removes.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i) {
        deathTestChild = deathTestChild || std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test");
    }
    const fs::path home = deathTestChild ? fs::path() : makeTempHome();
    if (!deathTestChild) ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        ::unsetenv(name);
    }
    ::setenv("KIVO_NO_UPDATE_NOTIFIER", "1", 1);
    for (const char* name : {"KIVO_API_URL", "KIVO_RELEASE_URL", "KIVO_EMAIL", "KIVO_PASSWORD", "KIVO_OTP"}) {
        ::unsetenv(name);
    }

    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);

    if (!realKivo.empty()) {
        if (std::string diff = differences(before, snapshot(realKivo)); !diff.empty()) {
            std::fprintf(stderr,
                         "FAILED: the test run changed the real user configuration folder %s, which tests must "
                         "never touch:\n%s",
                         realKivo.c_str(), diff.c_str());
            return 1;
        }
    }
    return status;
}
