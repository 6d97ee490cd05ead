/*
 * Fetches a path through detail::exchange as a bodiless GET, leaving the answer's text undecoded.
 */
#include "api/gettext.hpp"

#include "api/request.hpp"

namespace kivo::api {

Result<std::string> getText(Context ctx, const Client& client, std::string_view path, const Query& query) {
    return detail::exchange(std::move(ctx), client, "GET", path, query, {}, {}, nullptr);
}

}  // namespace kivo::api
