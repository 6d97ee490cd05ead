// The exit status of a failed server call.
#include "api/classify.hpp"

namespace kivo::api {

// The APIError is found through any wrapping: a 409 gives ExitRejected, a 503 ExitServer.
Error classifyAPIErr(const Error& err, std::string_view context) {
    if (const APIError* apiErr = asAPIError(err); apiErr && apiErr->statusCode >= 400) {
        int code = ExitRejected;
        if (apiErr->statusCode == 401 || apiErr->statusCode == 403) {
            code = ExitAuth;
        } else if (apiErr->statusCode >= 500) {
            code = ExitServer;
        }
        return newExit(code, wrapText(err, fmt::format("{}: {}", context, apiErr->message)));
    }
    // No APIError of 400 or above in the chain: this also covers an answer that Client::Do could
    // not decode.
    return newExit(ExitNetwork, wrap(err, context));
}

}  // namespace kivo::api
