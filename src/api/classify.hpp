#pragma once
// The exit status of a failed server call.
#include <string_view>

#include "api/api.hpp"
#include "core/exit.hpp"

namespace kivo::api {

// The exit error of a failed server call: 401/403 → 6, 5xx → 10, other
// 4xx → 9 (message "<context>: <server message>"); anything else → 7.
Error classifyAPIErr(const Error& err, std::string_view context);

}  // namespace kivo::api
