// The release download host: GET /download/kivo/<file> served from the
// folder given with --releases. Requests are logged and faults apply like
// on the service routes. A file "<file>.redirect" beside it answers the
// request with a 302 to the address it holds.
#include <thread>

#include "core/fsutil.hpp"
#include "routes.hpp"

namespace talix {

// The handler keeps its own copy of folder but only a reference to store, so store must outlive
// the server.
void registerReleaseRoutes(httplib::Server& svr, Store& store, const std::string& folder) {
    svr.Get(R"(/download/kivo/(.+))", [&store, folder](const httplib::Request& req, httplib::Response& res) {
        std::optional<Fault> fault;
        {
            // Logging and taking the fault share one lock, which ends with this block; the delay
            // below then holds up this request alone.
            std::lock_guard lock(store.mu);
            store.requests.push_back(Value{{"method", req.method},
                                           {"path", req.path},
                                           {"query", ""},
                                           {"if_match", ""},
                                           {"tenant", 0},
                                           {"authorized", false},
                                           {"body", nullptr}});
            fault = store.takeFault(req.method, req.path);
        }
        if (fault && fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        // A fault with a status replaces the file answer. One with only a delay or a truncation
        // still lets the file be served.
        if (fault && fault->status > 0) {
            res.status = fault->status;
            res.set_content(fault->body, "text/plain; charset=utf-8");
        } else {
            std::string name = req.matches[1].str();
            std::error_code ec;
            std::filesystem::path file = std::filesystem::path(folder) / name;
            // A name containing ".." or a slash fails both lookups below and so ends in the 404.
            bool safe = name.find("..") == std::string::npos && name.find('/') == std::string::npos;
            std::filesystem::path redirect = file;
            // Appends to the file name itself: "a.zip" becomes "a.zip.redirect", where /= would
            // have named an entry inside a folder.
            redirect += ".redirect";
            // Passing ec makes a failed lookup return false instead of throwing. The "none" error
            // only selects the next step and is never sent.
            auto to = safe && std::filesystem::is_regular_file(redirect, ec) ? kivo::fsutil::readFile(redirect)
                                                                             : kivo::Result<std::string>(std::unexpected(kivo::Error("none")));
            if (to) {
                // Trailing line ends, as text editors leave them, must go because a header value
                // cannot contain them.
                std::string location = *to;
                while (!location.empty() && (location.back() == '\n' || location.back() == '\r')) location.pop_back();
                res.status = 302;
                res.set_header("Location", location);
                res.set_content("redirect\n", "text/plain; charset=utf-8");
                // Needed here as well, since the return skips the shared truncation at the end.
                if (fault && fault->truncate) truncateBody(res, *fault->truncate);
                return;
            }
            auto bytes = safe && std::filesystem::is_regular_file(file, ec) ? kivo::fsutil::readFile(file)
                                                                             : kivo::Result<std::string>(std::unexpected(kivo::Error("missing")));
            if (!bytes) {
                res.status = 404;
                res.set_content("not found\n", "text/plain; charset=utf-8");
            } else {
                res.status = 200;
                res.set_content(*bytes, "application/octet-stream");
            }
        }
        // Comes last because it works on the finished body; it covers fault answers and the 404
        // too.
        if (fault && fault->truncate) truncateBody(res, *fault->truncate);
    });
}

}  // namespace talix
