#include "api/sink.hpp"

#include "api/request.hpp"
#include "api/transport.hpp"

namespace kivo::api {

namespace {

// What is kept of an error answer's body: its message is near the start.
constexpr size_t kMaxErrorBody = 1 << 20;

}  // namespace

Status sendToSink(Context ctx, const Client& client, const Request& req,
                  const std::function<bool(std::string_view)>& sink, const std::function<std::string()>& kept) {
    std::string method = req.method.empty() ? std::string("GET") : req.method;
    Exchange ex = detail::buildExchange(client, method, req.path, req.query, req.body, req.ifMatch, "application/json");
    int status = 0;
    size_t received = 0;
    std::string errorBody;
    Receiver rx;
    rx.onStatus = [&status](int s) { status = s; };
    rx.onData = [&](std::string_view piece) {
        received += piece.size();
        if (status >= 400) {
            if (errorBody.size() < kMaxErrorBody) errorBody.append(piece.substr(0, kMaxErrorBody - errorBody.size()));
            return true;
        }
        return sink(piece);
    };
    auto ran = client.transport()->run(std::move(ctx), ex, rx);
    if (!ran) {
        return fail(detail::exchangeFailure(std::move(ran.error()), "api: new request",
                                            fmt::format("api: {} {}", method, req.path)));
    }
    status = *ran;
    if (req.httpStatus) *req.httpStatus = status;
    std::string keptAnswer;
    const std::string* shown = nullptr;
    if (status >= 400) {
        shown = &errorBody;
    } else if (kept && client.debug) {
        keptAnswer = kept();
        shown = &keptAnswer;
    }
    detail::traceExchange(client, ex, req.body, req.ifMatch, status, shown, received);
    if (status >= 400) return fail(makeAPIError(decodeAPIError(status, errorBody)));
    return {};
}

}  // namespace kivo::api
