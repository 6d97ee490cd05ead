// The entry of every test binary. Before any test runs, HOME and the other
// user folders point at a fresh temporary folder, so that no test can read or
// write a real session, configuration or cache; the release notice is off.
// The folder is removed when the run ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

std::filesystem::path makeTempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-test-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path home = makeTempHome();
    ::setenv("HOME", home.c_str(), 1);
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
    std::filesystem::remove_all(home, ec);
    return status;
}
