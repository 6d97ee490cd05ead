#pragma once
// A request whose successful answer is handed on piece by piece as it
// arrives, for answers too large to hold whole (a rendered export).
#include <functional>
#include <string_view>

#include "api/api.hpp"

namespace kivo::api {

// Sends req as Client::Do does (the same headers, trace and errors: an
// answer of 400 or above is its APIError; req.dest is not used) and gives
// each piece of a successful answer's body to sink, in order. A sink that
// answers false ends the exchange; the call then fails, and the caller
// holds the reason. The trace shows how many bytes were handed on, or, when
// kept is given, the successful answer it gives back (one the sink kept).
Status sendToSink(Context ctx, const Client& client, const Request& req,
                  const std::function<bool(std::string_view)>& sink,
                  const std::function<std::string()>& kept = {});

}  // namespace kivo::api
