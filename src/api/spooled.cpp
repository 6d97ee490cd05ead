#include "api/spooled.hpp"

#include "api/sink.hpp"
#include "core/thread.hpp"

namespace kivo::api {

Status getSpooled(Context ctx, const Client& client, std::string_view path, const Query& query, Spool& spool,
                  const std::function<void()>& read) {
    Request req{.method = "GET", .path = std::string(path), .query = query};
    Status exchanged;
    parallel::Thread receiver([&] {
        exchanged = sendToSink(
            ctx, client, req, [&spool](std::string_view piece) { return spool.append(piece); },
            [&spool] { return spool.text(); });
        spool.close();
    });
    read();
    receiver.join();
    // A sink that could not keep a piece ends the exchange: its reason is the one to give.
    if (auto why = spool.why()) return fail(std::move(*why));
    return exchanged;
}

}  // namespace kivo::api
