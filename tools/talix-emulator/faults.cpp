// Answer shapes used by injected faults: cut bodies and cut streams.
#include <algorithm>
#include <memory>
#include <thread>

#include "routes.hpp"

namespace talix {

// Builds plain JSON answers and event streams, and turns finished answers into slow or cut ones.
// Errors go through the same JSON writer as normal answers. The streaming functions only install a
// callback on the response; the HTTP library runs it after they return, so what it needs is kept
// in shared state or captured by value. Slowing and truncating take over a body and Content-Type
// already set, so they must run after the answer is complete. A held stream waits on the store's
// release counter under its stream mutex.
void sendJSON(httplib::Response& res, int status, const Value& v) {
    res.status = status;
    res.set_content(kivo::json::write(v), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    sendJSON(res, status, Value{{"code", code}, {"message", message}});
}

// Sends one event per callback run, as a line of JSON. The delay falls between events, so the
// first goes out at once. The store is captured as a bare pointer and must outlive the stream.
void sendEventStream(httplib::Response& res, std::vector<Value> events, int delayMs, StreamShape shape,
                     Store* store, std::optional<size_t> holdBefore) {
    struct Progress {
        std::vector<Value> events;
        size_t next = 0;
        std::int64_t releasesAtStart = 0;
    };
    // The library stores the callback as a copyable function object; the shared pointer makes its
    // copies advance the same position and keeps the events alive after this function returns.
    auto state = std::make_shared<Progress>(Progress{std::move(events), 0, 0});
    if (store && holdBefore) {
        std::lock_guard lock(store->streamMu);
        // The count is taken when the request is handled, not when the hold is reached, so a
        // release that arrives in between still counts. If it is 4 here, 5 at the hold lets the
        // stream pass at once.
        state->releasesAtStart = store->streamReleases;
    }
    res.status = 200;
    std::optional<int> cutAfter = shape.cutAfter;
    size_t last = state->events.size();
    // The number of events that will go out, used to find the final line. With 5 events and a cut
    // after 2, last is 2, so the second event is the one that may lose its newline.
    if (cutAfter) last = std::min(last, static_cast<size_t>(std::max(*cutAfter, 0)));
    auto provider = [state, delayMs, cutAfter, store, holdBefore, last, unterminated = shape.unterminated,
                     closeDelimited = shape.closeDelimited](size_t, httplib::DataSink& sink) {
        // Tested before the normal end, so a cut after 3 of 3 events still drops the connection:
        // the client gets all the lines but no proper end of stream.
        if (cutAfter && state->next >= static_cast<size_t>(*cutAfter)) return false;  // cut the connection
        if (state->next >= state->events.size()) {
            // Without a length or chunks the client can learn of the end only from the close, and
            // returning false brings that about.
            if (closeDelimited) return false;  // the close is the end
            sink.done();
            return true;
        }
        if (store && holdBefore && state->next == *holdBefore) {
            // Held until released, the client goes away, or a minute passes.
            std::unique_lock lock(store->streamMu);
            // At most 1200 waits of 50 ms, about 60 seconds; early wake-ups use up turns too. The
            // short waits let a departed client be noticed. When time runs out the event is sent
            // anyway. The mutex is free during each wait, so a release can get in.
            for (int i = 0; i < 1200 && store->streamReleases == state->releasesAtStart; ++i) {
                store->streamCv.wait_for(lock, std::chrono::milliseconds(50));
                if (!sink.is_writable()) return false;
            }
        } else if (state->next > 0 && delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        std::string line = kivo::json::write(state->events[state->next++]);
        // next has already moved past this event, so it equals last exactly when the final line is
        // being written.
        if (!unterminated || state->next != last) line += "\n";
        return sink.write(line.data(), line.size());
    };
    if (shape.closeDelimited) {
        res.set_header("Connection", "close");
        res.set_content_provider("application/x-ndjson", provider);
    } else {
        res.set_chunked_content_provider("application/x-ndjson", provider);
    }
}

// Sends the body one byte at a time with a pause before each byte but the first: 10 bytes at 100
// ms take about 900 ms. An empty body ends at once.
void slowBody(httplib::Response& res, int intervalMs) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    // Installing the provider sets the type again, so the old header is removed first to avoid
    // having it twice.
    res.headers.erase("Content-Type");
    res.set_chunked_content_provider(type, [body, intervalMs](size_t offset, httplib::DataSink& sink) {
        // The offset counts the bytes already sent, so no position of our own is needed.
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        return sink.is_writable() && sink.write(body->data() + offset, 1);
    });
}

// Declares the full length but sends only keep bytes, so the client sees the connection close
// early.
void truncateBody(httplib::Response& res, size_t keep) {
    if (res.body.empty()) return;  // streams are cut by event count instead
    auto body = std::make_shared<std::string>(res.body);
    std::string type = res.get_header_value("Content-Type");
    if (type.empty()) type = "application/json";
    res.body.clear();
    res.headers.erase("Content-Type");
    size_t total = body->size();
    if (keep == 0) keep = total / 2;
    // At least one byte must be missing for the cut to show. For a 100-byte body, keep 0 becomes
    // 50 and keep 500 becomes 99; a 1-byte body with keep 0 sends nothing.
    if (keep >= total) keep = total > 0 ? total - 1 : 0;
    res.set_content_provider(total, type, [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= keep) return false;  // cut the connection short of the declared length
        return sink.write(body->data() + offset, keep - offset);
    });
}

}  // namespace talix
