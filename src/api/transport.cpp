// The transport seam: what is common to every transport.
#include "api/transport.hpp"

#include "core/text.hpp"

namespace kivo::api {

const ErrorId ErrExchangeNotStarted{"the exchange could not be started"};

// The first matching entry wins, and entries without a colon are skipped. A header present with no
// value gives an empty string, not nullopt.
std::optional<std::string> Exchange::header(std::string_view name) const {
    for (const auto& h : headers) {
        auto colon = h.find(':');
        if (colon == std::string::npos || !text::equalFoldASCII(std::string_view(h).substr(0, colon), name)) continue;
        return text::trimSpace(std::string_view(h).substr(colon + 1));
    }
    return std::nullopt;
}

Result<Answer> roundTrip(const Transport& t, Context ctx, const Exchange& ex) {
    Answer answer;
    Receiver rx;
    // Capturing by reference relies on run() returning only once the exchange is over. On failure,
    // the part of the body already collected is discarded.
    rx.onData = [&answer](std::string_view piece) {
        answer.body.append(piece);
        return true;
    };
    auto status = t.run(std::move(ctx), ex, rx);
    if (!status) return fail(std::move(status.error()));
    answer.status = *status;
    return answer;
}

}  // namespace kivo::api
