/*
 * Runs one server child process for each Emulator object and talks to it over loopback. The
 * constructor fills a temporary directory, forks the server binary and polls a port file until the
 * server has written its port there. URLs, CA path and log are then derived from that directory,
 * the port and the scheme. admin() carries the administration calls, and the state, request, fault
 * and resource methods are built on it, with some filtering done here on the returned JSON. The
 * destructor ends the child before it removes the directory.
 */
#include "emulator.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "api/api.hpp"
#include "harness.hpp"

namespace kivo::e2e {

namespace {

// A file that cannot be opened gives an empty string rather than an error. The constructor's
// polling relies on this while the port file does not exist yet.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets an environment variable of this process for a scope (the test's
// own administration calls), restoring it afterwards; children started
// meanwhile are not affected, as they get their environment explicitly.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // An empty value leaves the variable alone and set_ false, so the destructor does nothing.
        // Admin calls to an HTTP emulator, whose caFile() is empty, take this way.
        if (value.empty()) return;
        // Copied before setenv, which may invalidate the pointer. An empty optional means the
        // variable was unset, which is not the same as set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
        set_ = true;
    }
    ~ScopedEnv() {
        if (!set_) return;
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
    bool set_ = false;
};

}  // namespace

std::filesystem::path makeTestCertificates(const std::filesystem::path& dir) {
    auto script = std::filesystem::path(binaryFromEnv("KIVO_SOURCE_DIR")) / "tools/talix-emulator/make-test-cert";
    RunResult r = runProgram({script.string(), dir.string()}, {});
    if (r.status != 0) throw std::runtime_error("make-test-cert " + dir.string() + ":\n" + r.err);
    return dir;
}

Emulator::Emulator(const std::string& seedJSON, const std::vector<std::string>& extraArgs, Scheme scheme)
    : scheme_(scheme) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-emulator-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real path only after this call.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("emulator: mkdtemp");
    dir_ = tmpl;
    // Port 0 lets the kernel pick a free port, so emulators can run side by side; the port file
    // brings the choice back.
    std::vector<std::string> args{binaryFromEnv("KIVO_EMULATOR_BIN"), "--listen", "127.0.0.1:0", "--port-file",
                                  (dir_ / "port").string()};
    if (!seedJSON.empty()) {
        // The temporary stream is closed at the end of this statement, so the seed is on disk
        // before the child starts.
        std::ofstream(dir_ / "seed.json", std::ios::binary) << seedJSON;
        args.push_back("--seed");
        args.push_back((dir_ / "seed.json").string());
    }
    if (scheme_ == Scheme::HTTPS) {
        auto certs = makeTestCertificates(dir_ / "tls");
        args.insert(args.end(), {"--tls-cert", (certs / "server.pem").string(), "--tls-key",
                                 (certs / "server.key").string()});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The pointers lead into the strings of args, which must not change from here on. Building the
    // array and logPath before the fork spares the child any allocation between fork and execv.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string logPath = (dir_ / "emulator.log").string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("emulator: fork");
    // The child sends both output streams to the log, reads from /dev/null and becomes the server.
    // If execv fails, _exit leaves with 127 without running the parent's exit handlers or flushing
    // its buffers.
    if (pid_ == 0) {
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = slurp(dir_ / "port");
        if (!text.empty()) {
            port_ = std::atoi(text.c_str());
            break;
        }
        int status = 0;
        // With WNOHANG this returns 0 at once while the child runs, so an early exit is reported
        // with its log without waiting out the 20 seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("emulator exited before listening:\n" + slurp(logPath));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached with port_ still 0 after the deadline, or when the file's text is no number, for
    // which atoi gives 0.
    if (port_ <= 0) throw std::runtime_error("emulator did not report a port:\n" + slurp(logPath));
}

Emulator::~Emulator() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A result of 0 means still running. After 5 seconds SIGKILL follows, and the blocking
        // waitpid then reaps the child so that no zombie stays behind.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The error_code overload does not report file system errors by throwing, which would be fatal
    // in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string Emulator::baseURL() const {
    return (scheme_ == Scheme::HTTPS ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}
std::filesystem::path Emulator::caFile() const {
    return scheme_ == Scheme::HTTPS ? dir_ / "tls" / "ca.pem" : std::filesystem::path();
}
std::string Emulator::apiURL() const { return baseURL() + "/cli/v2"; }
std::string Emulator::log() const { return slurp(dir_ / "emulator.log"); }

json::Value Emulator::admin(const std::string& method, const std::string& path, const json::Value* body) const {
    // Declared ahead of the client so that the variable is set during both its creation and the
    // request.
    ScopedEnv trust("CURL_CA_BUNDLE", caFile().string());
    // Built on baseURL(), as the administration paths lie outside /cli/v2, and without a token.
    auto client = api::Client::New(baseURL(), "");
    if (!client) throw std::runtime_error(client.error().text());
    json::Value out;
    api::Body b = body ? api::Body(*body) : api::Body();
    auto r = client->Send(api::Context{}, {.method = method, .path = path, .body = b, .dest = &out});
    if (!r) throw std::runtime_error("emulator admin " + method + " " + path + ": " + r.error().text());
    return out;
}

json::Value Emulator::state() const { return admin("GET", "/__emulator/state"); }
json::Value Emulator::requests() const { return admin("GET", "/__emulator/requests"); }
void Emulator::clearRequests() const { admin("DELETE", "/__emulator/requests"); }
void Emulator::addFault(const json::Value& fault) const { admin("POST", "/__emulator/faults", &fault); }
void Emulator::clearFaults() const { admin("DELETE", "/__emulator/faults"); }
std::int64_t Emulator::connectionsAccepted() const {
    return state()["connections_accepted"].get<std::int64_t>();
}

std::string Emulator::putResource(std::int64_t tenant, const std::string& kind, std::int64_t id,
                                  const json::Value& doc) const {
    json::Value out = admin("PUT", "/__emulator/resources/" + std::to_string(tenant) + "/" + kind + "/" + std::to_string(id),
                            &doc);
    return json::stringMember(out, "version");
}

void Emulator::deleteResource(std::int64_t tenant, const std::string& kind, std::int64_t id) const {
    admin("DELETE", "/__emulator/resources/" + std::to_string(tenant) + "/" + kind + "/" + std::to_string(id));
}

std::vector<json::Value> Emulator::requestsTo(const std::string& method, const std::string& pathSuffix) const {
    std::vector<json::Value> out;
    for (const auto& r : requests()) {
        std::string path = json::stringMember(r, "path");
        // The size check comes first because the subtraction would wrap around for a shorter path.
        // "/flow" matches "/cli/v2/flow" but not "/cli/v2/flow/5".
        if (json::stringMember(r, "method") == method && path.size() >= pathSuffix.size() &&
            path.compare(path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
            out.push_back(r);
        }
    }
    return out;
}

json::Value Emulator::resource(std::int64_t tenant, const std::string& kind, std::int64_t id) const {
    // Kept in a named variable because the loops hold references into it.
    json::Value st = state();
    for (const auto& t : st["tenants"]) {
        if (t["id"] != tenant) continue;
        for (const auto& r : t["resources"]) {
            if (r["kind"] == kind && r["id"] == id) return r;
        }
    }
    return nullptr;
}

std::vector<json::Value> Emulator::syncLog(const std::filesystem::path& ws) {
    std::vector<json::Value> out;
    if (!std::filesystem::exists(ws / ".kivo/sync.log")) return out;
    std::string text = readFile(ws / ".kivo/sync.log");
    size_t start = 0;
    while (start < text.size()) {
        // For "a\n\nb" this stores "a", skips the empty line at offset 2 and takes the end of the
        // text as the end of "b", so a last line without a newline still counts.
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) out.push_back(*json::parse(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return out;
}

}  // namespace kivo::e2e
