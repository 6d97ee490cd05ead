#include "listener.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <sys/socket.h>

#include "core/fsutil.hpp"

namespace talix {

namespace {

constexpr size_t kThreads = 32;
// Connection attempts the kernel queues while the server is busy; the
// library listens with a queue of 5, and an attempt it drops is tried
// again only a second later.
constexpr int kListenQueue = 1024;
// The socket the server listens on (the emulator runs one server).
std::atomic<int> gListenSocket{-1};

class CountingQueue : public httplib::TaskQueue {
public:
    explicit CountingQueue(std::atomic<std::int64_t>& counter) : counter_(counter), pool_(kThreads) {}
    void enqueue(std::function<void()> fn) override {
        counter_.fetch_add(1, std::memory_order_relaxed);
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    std::atomic<std::int64_t>& counter_;
    httplib::ThreadPool pool_;
};

// The text of the oldest queued OpenSSL error (the queue is cleared).
std::string openSSLReason() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown error";
}

// Loads the pair into the context; err names what is wrong.
bool loadPair(SSL_CTX& ctx, const std::string& certFile, const std::string& keyFile, std::string& err) {
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(&ctx, certFile.c_str()) != 1) {
        err = "--tls-cert " + certFile + ": not a usable PEM certificate (" + openSSLReason() + ")";
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        err = "--tls-key " + keyFile + ": not a usable PEM private key for the certificate in " + certFile + " (" +
              openSSLReason() + ")";
        return false;
    }
    if (SSL_CTX_check_private_key(&ctx) != 1) {
        err = "--tls-key " + keyFile + " does not belong to the certificate in " + certFile;
        ERR_clear_error();
        return false;
    }
    return true;
}

}  // namespace

kivo::Result<std::unique_ptr<httplib::Server>> newServer(const std::string& certFile, const std::string& keyFile) {
    if (certFile.empty() && keyFile.empty()) return std::make_unique<httplib::Server>();
    // Unreadable files get the system's reason rather than OpenSSL's.
    for (const auto& [flag, file] : {std::pair{"--tls-cert", &certFile}, std::pair{"--tls-key", &keyFile}}) {
        if (auto bytes = kivo::fsutil::readFile(*file); !bytes) {
            return kivo::fail(kivo::wrap(bytes.error(), flag));
        }
    }
    std::string err;
    auto svr = std::make_unique<httplib::SSLServer>(
        [&](SSL_CTX& ctx) { return loadPair(ctx, certFile, keyFile, err); });
    if (!svr->is_valid()) return kivo::fail(kivo::Error(err.empty() ? "cannot set up TLS" : err));
    return std::unique_ptr<httplib::Server>(std::move(svr));
}

void configureConnections(httplib::Server& svr, Store& store) {
    svr.new_task_queue = [&store] { return new CountingQueue(store.connectionsAccepted); };
    // A client keeps its connections for as many requests as it likes, as a
    // hosted service's front end allows.
    svr.set_keep_alive_max_count(1000000);
    svr.set_keep_alive_timeout(30);
    // An answer goes out as a header write and a body write; with Nagle's
    // algorithm on, the body waits for the client's delayed acknowledgement
    // of the header (about 40 ms a request on a kept-alive connection).
    svr.set_tcp_nodelay(true);
    svr.set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        gListenSocket = sock;
    });
}

bool widenListenQueue() {
    int sock = gListenSocket;
    // Listening again on a listening socket sets its queue length.
    return sock >= 0 && ::listen(sock, kListenQueue) == 0;
}

}  // namespace talix
