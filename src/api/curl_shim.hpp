#pragma once
// The network library, opened on first use (see curl_shim.cpp).
#include <string>

namespace kivo::api::detail {

// Why the network library could not be opened; empty once it is open.
std::string curlOpenError();

}  // namespace kivo::api::detail
