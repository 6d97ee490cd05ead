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

}  // namespace kivo::api::detail
