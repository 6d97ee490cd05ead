#pragma once
// A GET of the service whose successful answer is handed back as its text,
// undecoded, for callers that read large answers piece by piece.
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace kivo::api {

// GET path (with query) as Client::Do sends it: the same headers, trace and
// errors (an answer of 400 or above is an APIError); the answer's body.
Result<std::string> getText(Context ctx, const Client& client, std::string_view path, const Query& query = {});

}  // namespace kivo::api
