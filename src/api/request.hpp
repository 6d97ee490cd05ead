#pragma once
// Request pieces shared by plain and streamed exchanges.
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/transport.hpp"

namespace kivo::api::detail {

// The fixed headers of a request ("Name: value").
std::vector<std::string> requestHeaders(const Client& c, std::string_view accept, bool hasBody,
                                        std::string_view ifMatch);

// The exchange of a request: its method, full URL, fixed headers, body and
// the client's time-out.
Exchange buildExchange(const Client& c, std::string_view method, std::string_view path, const Query& query,
                       const Body& body, std::string_view ifMatch, std::string_view accept);

// One JSON request through the client's transport: the answer's text,
// traced under --debug. An answer of 400 or above is its APIError;
// httpStatus (when set) gets the status of every complete answer.
Result<std::string> exchange(Context ctx, const Client& c, std::string_view method, std::string_view path,
                             const Query& query, const Body& body, std::string_view ifMatch, int* httpStatus);

// Under --debug, the trace of one exchange: what was sent, with its secrets
// masked, and the answer (the server's bytes: masked, and escaped so that
// they cannot drive the terminal), or, when answer is null, how many bytes
// were handed on as they arrived.
void traceExchange(const Client& c, const Exchange& ex, const Body& body, std::string_view ifMatch, int status,
                   const std::string* answer, size_t handedOn = 0);

// The failure of an exchange that got no answer, under context, or under
// notStarted when nothing was sent.
Error exchangeFailure(Error err, std::string_view notStarted, std::string_view context);

}  // namespace kivo::api::detail
