// APIError values travel inside Error chains as the error's payload.
#include "api/api.hpp"
#include "core/text.hpp"

namespace kivo::api {

std::string APIError::text() const {
    if (!code.empty()) return fmt::format("api: {} {}: {}", statusCode, code, message);
    return fmt::format("api: {} {}", statusCode, message);
}

// The code and the message are the server's text and reach a terminal in
// error reports: their control characters are escaped as they enter.
APIError decodeAPIError(int status, std::string_view body) {
    APIError e;
    e.statusCode = status;
    if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
        if (const json::Value* c = json::member(*parsed, "code"); c && c->is_string()) {
            e.code = text::escapeControls(c->get_ref<const std::string&>());
        }
        if (const json::Value* m = json::member(*parsed, "message"); m && m->is_string()) {
            e.message = text::escapeControls(m->get_ref<const std::string&>());
        }
        if (const json::Value* d = json::member(*parsed, "detail")) e.detail = *d;
    }
    if (e.message.empty()) e.message = text::escapeControls(text::trimSpace(body));
    return e;
}

Error makeAPIError(APIError e) {
    Error err(e.text());
    err.withPayload(std::move(e));
    return err;
}

const APIError* asAPIError(const Error& err) { return err.payload<APIError>(); }

}  // namespace kivo::api
