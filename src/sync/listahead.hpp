#pragma once
// The list answers of a run of kinds, asked for ahead of the one being
// worked on: while a kind's rows are stored, the lists of the next few kinds
// are already on their way, so that a tenant of many small kinds does not
// wait one round trip per kind. At most `ahead` answers beyond the one taken
// are asked for or held at once, and none after a large answer until the
// next is taken: the lists of a large tenant are then held (in temporary
// files, as they arrive) one, or a few small ones, at a time, which bounds
// the room they take and the requests that run beside a large kind's work.
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "sync/serverdoc.hpp"

namespace kivo::sync {

// How many kinds' lists are asked for beyond the one being worked on.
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
    void startUpTo(size_t end);

    const api::Client& client_;
    std::vector<std::string> kinds_;
    size_t ahead_;
    std::vector<std::future<Result<ListText>>> answers_;
};

}  // namespace kivo::sync
