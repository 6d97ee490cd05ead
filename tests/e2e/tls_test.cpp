// kivo against the emulator over HTTPS: a multi-request command reuses its
// connections, and a server certificate the client cannot verify is refused
// without touching the workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

constexpr int kFlows = 40;
constexpr int kWorkers = 4;

// One user and a tenant of kFlows flows whose list holds summaries only, so
// a full fetch asks for each flow on its own.
std::string seed() {
    std::ostringstream s;
    s << R"({"token_ttl_seconds": 3600,
  "users": [{"id": 1, "email": "tls@talix.example", "password": "tls-password", "nome": "T", "tenants": [9]}],
  "tenants": [{"id": 9, "nome": "TLS", "partial_kinds": ["flow"], "resources": [)";
    for (int i = 1; i <= kFlows; ++i) {
        s << (i > 1 ? "," : "") << R"({"header": {"kind": "flow", "id": )" << i
          << R"(, "kivo": "v2", "tenantId": 9}, "body": {"nome": "Flow )" << i
          << R"(", "nodes": {"Processors": [], "Connections": []}}})";
    }
    s << "]}]}";
    return s.str();
}

// Every file of a workspace with its bytes, but the lock (which names the
// last command that held it).
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_regular_file() && rel != ".kivo/.lock") out[rel] = readFile(e.path());
    }
    return out;
}

// The files that differ between two trees (added, removed or changed).
std::string changes(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [k, v] : a) {
        auto it = b.find(k);
        if (it == b.end() || it->second != v) out += " " + k;
    }
    for (const auto& [k, v] : b) {
        if (!a.contains(k)) out += " " + k;
    }
    return out;
}

class TLSTest : public KivoTest {
protected:
    void SetUp() override {
        KivoTest::SetUp();
        apiURL = emu.apiURL();
        // Runs trust the emulator's authority; a run's own environment
        // replaces that (an empty value leaves the system's store alone in
        // charge).
        extraEnv = {{"CURL_CA_BUNDLE", emu.caFile().string()}, {"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}};
        auto login = kivo({"auth", "login", "--email", "tls@talix.example", "--password", "tls-password"},
                          tmp.path());
        ASSERT_EQ(login.status, 0) << login.err;
        auto init = kivo({"init", "9", ws.string()}, tmp.path());
        ASSERT_EQ(init.status, 0) << init.err;
    }

    Emulator emu{seed(), {}, Scheme::HTTPS};
};

TEST_F(TLSTest, FullFetchReusesConnections) {
    ASSERT_EQ(emu.apiURL().rfind("https://", 0), 0u) << emu.apiURL();
    emu.clearRequests();
    std::int64_t before = emu.connectionsAccepted();
    auto r = kivo({"fetch", "--full", "--parallel", std::to_string(kWorkers)});
    std::int64_t after = emu.connectionsAccepted();
    ASSERT_EQ(r.status, 0) << r.err;

    // The command asked for every flow on its own...
    size_t details = 0;
    for (int i = 1; i <= kFlows; ++i) details += emu.requestsTo("GET", "/cli/v2/flow/" + std::to_string(i)).size();
    EXPECT_GE(details, static_cast<size_t>(kFlows));
    // ...over about one connection per worker (the second reading's own
    // connection included), not one per request.
    EXPECT_LE(after - before, kWorkers + 3) << "connections for " << details << " detail requests";
}

TEST_F(TLSTest, UnverifiedServerIsRefusedAndNothingIsLost) {
    fs::path otherCA = makeTestCertificates(tmp.path() / "other") / "ca.pem";
    // Working edits and the metadata both survive.
    fs::path flow;
    for (const auto& e : fs::recursive_directory_iterator(ws / "flows")) flow = e.path();
    ASSERT_FALSE(flow.empty());
    writeFile(flow, readFile(flow) + "# a local edit\n");
    auto before = tree(ws);

    const struct {
        const char* name;
        std::map<std::string, std::string> trust;
    } cases[] = {
        {"an unrelated authority", {{"CURL_CA_BUNDLE", otherCA.string()}}},
        {"the system's store", {{"CURL_CA_BUNDLE", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = kivoWith({"fetch", "--full", "--parallel", std::to_string(kWorkers)}, c.trust);
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("CURL_CA_BUNDLE"), std::string::npos) << "no way out named: " << r.err;
        EXPECT_EQ(changes(before, tree(ws)), "");
    }
}

TEST(TLSEmulator, UnusableCertificateArgumentsAreRefused) {
    TempDir tmp;
    fs::path certs = makeTestCertificates(tmp.path() / "certs");
    fs::path other = makeTestCertificates(tmp.path() / "other");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--tls-cert", (certs / "server.pem").string()}, 2, "--tls-cert and --tls-key go together"},
        {{"--tls-key", (certs / "server.key").string()}, 2, "--tls-cert and --tls-key go together"},
        {{"--tls-cert", (certs / "missing.pem").string(), "--tls-key", (certs / "server.key").string()}, 1,
         "--tls-cert: open"},
        {{"--tls-cert", (certs / "server.key").string(), "--tls-key", (certs / "server.key").string()}, 1,
         "not a usable PEM certificate"},
        {{"--tls-cert", (certs / "server.pem").string(), "--tls-key", (other / "server.key").string()}, 1,
         "not a usable PEM private key for the certificate"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{binaryFromEnv("KIVO_EMULATOR_BIN"), "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = runProgram(argv, {});
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
