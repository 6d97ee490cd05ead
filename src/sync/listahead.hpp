#pragma once
// The list answers of a run of kinds, asked for ahead of the one being
// worked on: while a kind's rows are stored, the lists of the next kinds are
// on their way or already in, so that a tenant of many small kinds does not
// wait one round trip per kind. At most `ahead` of them are on their way at
// once (so they take few connections beside the workers'), and as each small
// one comes in the next is asked for. None is asked for while a large answer
// waits to be taken, nor after a large answer until the next one is taken:
// the lists of a large tenant are then held (in temporary files, as they
// arrive) one, or a few small ones, at a time, which bounds the room they
// take and the requests that run beside a large kind's work.
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/thread.hpp"
#include "sync/serverdoc.hpp"

namespace kivo::sync {

// How many kinds' lists are on their way at once, beside the one taken.
inline constexpr size_t kListsAhead = 3;
// An answer of at least this many bytes is worked on with no list asked for
// behind it.
inline constexpr size_t kLargeList = size_t{4} << 20;

class ListAhead {
public:
    ListAhead(const api::Client& client, std::vector<std::string> kinds, size_t ahead = kListsAhead);
    ~ListAhead();  // waits for the requests still on their way
    ListAhead(const ListAhead&) = delete;
    ListAhead& operator=(const ListAhead&) = delete;

    const std::vector<std::string>& kinds() const { return kinds_; }
    // The answer for kinds()[i], waiting for it; taken once each, in order.
    Result<ListText> take(size_t i);

private:
    // Asks for kinds_[i] on a thread of its own (mu_ held).
    void launch(size_t i);
    // Asks for the next lists, up to end, while the rules allow (mu_ held).
    void fill(size_t end);

    const api::Client& client_;
    std::vector<std::string> kinds_;
    size_t ahead_;
    std::mutex mu_;
    size_t started_ = 0;    // kinds_[0, started_) asked for
    size_t running_ = 0;    // of those, answers on their way
    size_t largeHeld_ = 0;  // large answers in, not taken yet
    bool afterLarge_ = false;  // the answer last taken is large
    bool closing_ = false;
    std::vector<std::promise<Result<ListText>>> promises_;
    std::vector<std::future<Result<ListText>>> answers_;
    std::vector<parallel::Thread> threads_;  // last: joined before the rest goes
};

}  // namespace kivo::sync
