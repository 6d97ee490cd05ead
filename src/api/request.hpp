#pragma once
// Request pieces shared by plain and streamed exchanges.
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"

namespace kivo::api::detail {

// The fixed headers of a request ("Name: value").
std::vector<std::string> requestHeaders(const Client& c, std::string_view accept, bool hasBody,
                                        std::string_view ifMatch);

// One JSON request: the answer's text, traced under --debug. An answer of
// 400 or above is its APIError; httpStatus (when set) gets the status of
// every complete answer.
Result<std::string> exchange(Context ctx, const Client& c, std::string_view method, std::string_view path,
                             const Query& query, const Body& body, std::string_view ifMatch, int* httpStatus);

}  // namespace kivo::api::detail
