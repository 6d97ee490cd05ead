#include "api/plainget.hpp"

#include "api/transport.hpp"

namespace kivo::api {

Result<int> PlainGet(Context ctx, const std::string& url, std::chrono::milliseconds timeout) {
    Exchange ex;
    ex.method = "GET";
    ex.url = url;
    ex.headers = {"User-Agent: kivo/" + Version()};
    ex.timeout = timeout;
    ex.stayOnOrigin = false;  // a public link, without credentials: it may move to another host
    return curlTransport()->run(std::move(ctx), ex, {});
}

}  // namespace kivo::api
