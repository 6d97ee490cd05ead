#include "api/gettext.hpp"

#include "api/request.hpp"
#include "api/transfer.hpp"
#include "core/text.hpp"

namespace kivo::api {

Result<std::string> GetText(Context ctx, const Client& client, std::string_view path, const Query& query) {
    detail::RequestSpec spec;
    spec.method = "GET";
    spec.url = client.urlFor(path, query);
    spec.headers = detail::requestHeaders(client, "application/json", false, {});
    spec.timeout = client.timeout;

    std::string answer;
    detail::Transfer transfer;
    auto st = transfer.setup(spec, [&answer](std::string_view piece) {
        answer.append(piece);
        return true;
    });
    if (!st) return fail(wrap(st.error(), "api: new request"));
    auto status = transfer.run(std::move(ctx));
    if (!status) return fail(wrap(status.error(), fmt::format("api: GET {}", path)));
    if (client.debug && client.traceOut) {
        // The answer is the server's bytes: escaped so that they cannot drive the terminal.
        std::string trace = fmt::format(">> GET {}\n<< {} {}\n", spec.url, *status,
                                        text::escapeControls(redactSensitive(answer)));
        std::fputs(trace.c_str(), client.traceOut);
        std::fflush(client.traceOut);
    }
    if (*status >= 400) return fail(makeAPIError(decodeAPIError(*status, answer)));
    return answer;
}

}  // namespace kivo::api
