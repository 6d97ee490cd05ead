#pragma once
// A running talix-emulator for one test: started on a free loopback port
// with a seed (or the bundled demo tenant), over HTTP or HTTPS, stopped at
// destruction. Its administration interface inspects and changes the server
// side.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::e2e {

// Makes a throw-away authority and a server certificate it signs for
// 127.0.0.1 in dir (ca.pem, ca.key, server.pem, server.key); gives dir.
// Throws when it cannot.
std::filesystem::path makeTestCertificates(const std::filesystem::path& dir);

enum class Scheme { HTTP, HTTPS };

class Emulator {
public:
    // seedJSON empty: the bundled demo tenant. Extra arguments are passed
    // on (for example {"--latency-ms", "20"}). With HTTPS it serves a
    // certificate of an authority of its own (caFile()). Throws when it
    // cannot start.
    explicit Emulator(const std::string& seedJSON = "", const std::vector<std::string>& extraArgs = {},
                      Scheme scheme = Scheme::HTTP);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    int port() const { return port_; }
    std::string baseURL() const;  // http(s)://127.0.0.1:PORT
    std::string apiURL() const;   // http(s)://127.0.0.1:PORT/cli/v2
    // The authority an HTTPS emulator's certificate chains to (empty for
    // HTTP): a client trusts it through CURL_CA_BUNDLE.
    std::filesystem::path caFile() const;

    // Administration calls (JSON in and out); they throw on failure.
    json::Value admin(const std::string& method, const std::string& path, const json::Value* body = nullptr) const;
    json::Value state() const;
    json::Value requests() const;  // oldest first
    void clearRequests() const;
    void addFault(const json::Value& fault) const;
    void clearFaults() const;
    // The connections the server has accepted since it started; a reading
    // counts the connection it is made on.
    std::int64_t connectionsAccepted() const;
    // Changes a resource as the web application would; gives its new version.
    std::string putResource(std::int64_t tenant, const std::string& kind, std::int64_t id,
                            const json::Value& doc) const;
    void deleteResource(std::int64_t tenant, const std::string& kind, std::int64_t id) const;

    // The service requests whose path ends with the suffix.
    std::vector<json::Value> requestsTo(const std::string& method, const std::string& pathSuffix) const;
    // A tenant's stored resource {"kind", "id", "version", "header", "body"},
    // or null.
    json::Value resource(std::int64_t tenant, const std::string& kind, std::int64_t id) const;
    // The records of a workspace's sync log, in order (none when it has none).
    static std::vector<json::Value> syncLog(const std::filesystem::path& ws);

    // What the emulator wrote to its standard streams so far.
    std::string log() const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    Scheme scheme_ = Scheme::HTTP;
};

}  // namespace kivo::e2e
