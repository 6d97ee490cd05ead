#include "api/plainget.hpp"

#include <optional>
#include <stop_token>

#include "api/transport.hpp"

namespace kivo::api {

Result<int> plainGet(Context ctx, const std::string& url, std::chrono::milliseconds timeout) {
    Exchange ex;
    ex.method = "GET";
    ex.url = url;
    ex.headers = {"User-Agent: kivo/" + Version()};
    ex.timeout = timeout;
    ex.stayOnOrigin = false;  // a public link, without credentials: it may move to another host
    // The final status is the whole answer the caller needs: the exchange
    // ends once it arrives, the body unread, however slowly it would come.
    std::stop_source ended;
    std::stop_callback follow(ctx, [&ended] { ended.request_stop(); });
    std::optional<int> status;
    Receiver rx;
    rx.onStatus = [&](int s) {
        status = s;
        ended.request_stop();
    };
    auto r = curlTransport()->run(ended.get_token(), ex, rx);
    if (status && !ctx.stop_requested()) return *status;
    return r;
}

}  // namespace kivo::api
