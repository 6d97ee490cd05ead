// Streamed answers: newline-delimited JSON read by one thread per stream.
#include <functional>
#include <future>
#include <thread>

#include "api/api.hpp"
#include "api/event_queue.hpp"
#include "api/request.hpp"
#include "api/transport.hpp"
#include "core/text.hpp"

namespace kivo::api {

namespace {

// What the caller waits for before the stream is handed over.
struct Start {
    int status = 0;
    std::optional<Error> error;
};

// Splits the body into lines and queues one event per non-blank line.
class LineReader {
public:
    LineReader(detail::EventQueue& queue, std::stop_token stop) : queue_(queue), stop_(std::move(stop)) {
        buffer_.reserve(4096);
    }

    // False ends the stream (stopped, or a line over the limit).
    bool feed(std::string_view piece) {
        while (!piece.empty()) {
            size_t nl = piece.find('\n');
            if (nl == std::string_view::npos) {
                buffer_.append(piece);
                return buffer_.size() <= kMaxStreamLine;
            }
            buffer_.append(piece.substr(0, nl));
            piece.remove_prefix(nl + 1);
            if (buffer_.size() > kMaxStreamLine) return false;
            if (!emit()) return false;
        }
        return true;
    }

    // The last line of a body that does not end in a line feed (nothing once
    // stopped or over the limit).
    void finish() {
        if (!buffer_.empty() && buffer_.size() <= kMaxStreamLine) emit();
    }

private:
    bool emit() {
        std::string line = text::trimSpace(buffer_);
        buffer_.clear();
        if (line.empty()) return true;
        return queue_.push(decodeStreamEvent(line), stop_);
    }

    detail::EventQueue& queue_;
    std::stop_token stop_;
    std::string buffer_;
};

class ReaderStream final : public EventStream {
public:
    ReaderStream() : queue_(kStreamQueueSize) {}

    ~ReaderStream() override {
        Stop();
        // parentStop_ must not fire into a destroyed source: drop it first.
        parentStop_.reset();
        if (reader_.joinable()) reader_.join();
    }

    std::optional<StreamEvent> Next() override { return queue_.pop(); }
    void Stop() override { source_.request_stop(); }

    std::stop_source source_;
    std::optional<std::stop_callback<std::function<void()>>> parentStop_;
    detail::EventQueue queue_;
    std::jthread reader_;
};

}  // namespace

Result<std::unique_ptr<EventStream>> Client::Stream(Context ctx, std::string_view methodIn, std::string_view path,
                                                    const Query& query, const Body& body) const {
    std::string method = methodIn.empty() ? std::string("POST") : std::string(methodIn);
    auto ex = std::make_shared<const Exchange>(
        detail::buildExchange(*this, method, path, query, body, {}, "application/x-ndjson"));

    auto stream = std::make_unique<ReaderStream>();
    ReaderStream* s = stream.get();
    // The stream is a cancellable child of the caller's context.
    s->parentStop_.emplace(ctx, std::function<void()>([s] { s->source_.request_stop(); }));

    auto started = std::make_shared<std::promise<Start>>();
    auto startedFuture = started->get_future();
    auto errorBody = std::make_shared<std::string>();
    auto reader = std::make_shared<LineReader>(s->queue_, s->source_.get_token());
    auto mode = std::make_shared<int>(0);  // 0 before the answer, 1 streaming, 2 error answer

    Receiver rx;
    rx.onData = [mode, reader, errorBody](std::string_view piece) {
        if (*mode == 2) {
            errorBody->append(piece);
            return true;
        }
        return reader->feed(piece);
    };
    rx.onStatus = [mode, started](int status) {
        if (status >= 400) {
            *mode = 2;
            return;
        }
        *mode = 1;
        started->set_value(Start{status, std::nullopt});
    };

    std::stop_token readerStop = s->source_.get_token();
    s->reader_ = std::jthread([transport = this->transport(), ex, rx = std::move(rx), started, errorBody, reader, mode,
                               readerStop, s, method, pathText = std::string(path)] {
        auto result = transport->run(readerStop, *ex, rx);
        if (*mode == 1) {
            // However the body ended (its end, a cut connection, the time-out),
            // a last line without its line feed is an event like the others.
            reader->finish();
        } else if (!result) {
            started->set_value(Start{0, detail::exchangeFailure(std::move(result.error()), "api: new stream request",
                                                                fmt::format("api: {} {} stream", method, pathText))});
        } else {
            started->set_value(Start{*result, makeAPIError(decodeAPIError(*result, *errorBody))});
        }
        s->queue_.close();
    });

    Start start = startedFuture.get();
    if (start.error) {
        // The reader has finished or is about to: the destructor joins it.
        return fail(std::move(*start.error));
    }
    return std::unique_ptr<EventStream>(std::move(stream));
}

}  // namespace kivo::api
