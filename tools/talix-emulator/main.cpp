// talix-emulator: a local stand-in for the Talix BI service, for tests and
// the demo.
//
//   talix-emulator [--listen HOST:PORT] [--seed FILE] [--port-file FILE] [--latency-ms N]
//                  [--releases DIR] [--tls-cert FILE --tls-key FILE]
//
// Without --seed it serves the bundled demo tenant. With --tls-cert and
// --tls-key (PEM files) it serves HTTPS instead of HTTP. The chosen port is
// written to the port file once the server listens (--listen 127.0.0.1:0
// picks a free port). SIGINT or SIGTERM stops it.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "listener.hpp"
#include "routes.hpp"

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string seedFile;
    std::string portFile;
    int latencyMs = 0;
    std::string releasesDir;  // empty: no release download host
    std::string tlsCert;      // both empty: plain HTTP
    std::string tlsKey;
};

const char* const kUsage =
    "usage: talix-emulator [--listen HOST:PORT] [--seed FILE] [--port-file FILE] [--latency-ms N]\n"
    "                      [--releases DIR] [--tls-cert FILE --tls-key FILE]\n";

bool parseArgs(int argc, char** argv, Options& o, std::string& err) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                err = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--listen") {
            if (!value(v)) return false;
            auto colon = v.rfind(':');
            auto port = colon == std::string::npos ? std::nullopt : kivo::text::parseInt64(v.substr(colon + 1));
            if (!port || *port < 0 || *port > 65535) {
                err = "--listen expects HOST:PORT";
                return false;
            }
            o.host = v.substr(0, colon);
            o.port = static_cast<int>(*port);
        } else if (a == "--seed") {
            if (!value(o.seedFile)) return false;
        } else if (a == "--releases") {
            if (!value(o.releasesDir)) return false;
        } else if (a == "--tls-cert") {
            if (!value(o.tlsCert)) return false;
        } else if (a == "--tls-key") {
            if (!value(o.tlsKey)) return false;
        } else if (a == "--port-file") {
            if (!value(o.portFile)) return false;
        } else if (a == "--latency-ms") {
            if (!value(v)) return false;
            auto n = kivo::text::parseInt64(v);
            if (!n || *n < 0) {
                err = "--latency-ms expects a number of milliseconds";
                return false;
            }
            o.latencyMs = static_cast<int>(*n);
        } else {
            err = "unknown argument " + a;
            return false;
        }
    }
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        err = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opts;
    std::string err;
    if (!parseArgs(argc, argv, opts, err)) {
        std::fprintf(stderr, "talix-emulator: %s\n%s", err.c_str(), kUsage);
        return 2;
    }

    talix::Store store;
    store.latencyMs = opts.latencyMs;
    std::string seedText = talix::demoSeed();
    if (!opts.seedFile.empty()) {
        auto bytes = kivo::fsutil::readFile(opts.seedFile);
        if (!bytes) {
            std::fprintf(stderr, "talix-emulator: %s\n", bytes.error().text().c_str());
            return 1;
        }
        seedText = *bytes;
    }
    auto seed = kivo::json::parse(seedText);
    if (!seed) {
        std::fprintf(stderr, "talix-emulator: seed: %s\n", seed.error().text().c_str());
        return 1;
    }
    if (auto st = talix::loadSeed(store, *seed); !st) {
        std::fprintf(stderr, "talix-emulator: %s\n", st.error().text().c_str());
        return 1;
    }

    // Stop signals are taken by one thread, so the server can shut down cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto server = talix::newServer(opts.tlsCert, opts.tlsKey);
    if (!server) {
        std::fprintf(stderr, "talix-emulator: %s\n", server.error().text().c_str());
        return 1;
    }
    httplib::Server& svr = **server;
    talix::configureConnections(svr, store);
    talix::registerServiceRoutes(svr, store);
    talix::registerAdminRoutes(svr, store);
    talix::registerKioskRoutes(svr, store);
    if (!opts.releasesDir.empty()) talix::registerReleaseRoutes(svr, store, opts.releasesDir);

    int port = opts.port;
    if (port == 0) {
        port = svr.bind_to_any_port(opts.host);
        if (port < 0) port = 0;
    } else if (!svr.bind_to_port(opts.host, port)) {
        port = 0;
    }
    if (port <= 0 || !talix::widenListenQueue()) {
        std::fprintf(stderr, "talix-emulator: cannot listen on %s:%d\n", opts.host.c_str(), opts.port);
        return 1;
    }
    if (!opts.portFile.empty()) {
        // Written atomically, so a reader never sees a partial number.
        if (auto st = kivo::fsutil::writeAtomicRandom(opts.portFile, std::to_string(port) + "\n",
                                                      std::filesystem::perms(0644));
            !st) {
            std::fprintf(stderr, "talix-emulator: port file: %s\n", st.error().text().c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "talix-emulator: listening on %s://%s:%d\n", opts.tlsCert.empty() ? "http" : "https",
                 opts.host.c_str(), port);

    std::atomic<bool> finished{false};
    std::thread stopper([&svr, &finished, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (finished) return;
        svr.stop();
        // A connection a client keeps open idle holds its worker until the
        // keep-alive timeout; the state is in memory only, so after a short
        // grace for answers in flight there is nothing to wait for.
        for (int i = 0; i < 50 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished) std::_Exit(0);
    });
    svr.listen_after_bind();
    finished = true;
    // listen ended by itself (not by a signal): release the waiting thread.
    if (stopper.joinable()) {
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return 0;
}
