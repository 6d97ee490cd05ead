#include "api/plainget.hpp"

#include "api/transfer.hpp"

namespace kivo::api {

Result<int> PlainGet(Context ctx, const std::string& url, std::chrono::milliseconds timeout) {
    detail::RequestSpec spec;
    spec.method = "GET";
    spec.url = url;
    spec.headers = {"User-Agent: kivo/" + Version()};
    spec.timeout = timeout;
    detail::Transfer transfer;
    if (auto st = transfer.setup(spec, [](std::string_view) { return true; }); !st) return fail(st.error());
    return transfer.run(std::move(ctx));
}

}  // namespace kivo::api
