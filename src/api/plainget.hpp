#pragma once
// A plain GET of a public address: no service headers, no token, redirects
// followed, the body closed unread. For links the service hands out (kiosk
// pages), not for the service's interface.
#include <chrono>
#include <string>

#include "api/api.hpp"

namespace kivo::api {

// The final status of GET url, or the transport failure.
Result<int> plainGet(Context ctx, const std::string& url, std::chrono::milliseconds timeout);

}  // namespace kivo::api
