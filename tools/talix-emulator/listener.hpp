#pragma once
// How the emulator accepts connections: a plain or a TLS server whose task
// queue counts every accepted connection into the store.
#include <memory>
#include <string>

#include "core/error.hpp"
#include "routes.hpp"

namespace talix {

// The server: plain HTTP when both paths are empty, else HTTPS with the PEM
// certificate (chain) and private key in those files. Fails with a clear
// message when a file cannot be read or the pair is not usable.
kivo::Result<std::unique_ptr<httplib::Server>> newServer(const std::string& certFile, const std::string& keyFile);

// Runs each accepted connection on a pool of threads, counting it in
// store.connectionsAccepted (the server enqueues one task per accepted
// socket). Connections stay open for any number of requests (idle for up
// to 30 seconds), so a client that reuses them opens few.
void configureConnections(httplib::Server& svr, Store& store);

// Once the server is bound: lets the kernel queue many connection attempts
// at once (eight workers connecting together), not the library's five.
bool widenListenQueue();

}  // namespace talix
