/*
 * Requests the lists of several kinds on background threads ahead of the caller, who collects each
 * by index, once. Starts and counters share mu_, which launch and fill expect to be held. A large
 * answer stops further starts ahead until it is taken and the next one is asked for.
 */
#include "sync/listahead.hpp"

#include <algorithm>

namespace kivo::sync {

ListAhead::ListAhead(const api::Client& client, std::vector<std::string> kinds, size_t ahead)
    : client_(client), kinds_(std::move(kinds)), ahead_(std::max<size_t>(ahead, 1)), promises_(kinds_.size()) {
    answers_.reserve(kinds_.size());
    for (auto& p : promises_) answers_.push_back(p.get_future());
    std::lock_guard lock(mu_);
    fill(1);
}

ListAhead::~ListAhead() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;  // no list is asked for from here on
    }
    threads_.clear();  // each waits for its request
}

void ListAhead::launch(size_t i) {
    ++running_;
    threads_.emplace_back([this, i] {
        auto answer = listKind({}, client_, kinds_[i]);
        const bool large = answer && answer->bytes() >= kLargeList;
        {
            std::lock_guard lock(mu_);
            --running_;
            if (large) ++largeHeld_;
        }
        // Set after largeHeld_ is raised, so that take, woken by it, never lowers the count first.
        promises_[i].set_value(std::move(answer));
        if (large) return;
        std::lock_guard lock(mu_);
        fill(kinds_.size());
    });
}

void ListAhead::fill(size_t end) {
    end = std::min(end, kinds_.size());
    while (!closing_ && !afterLarge_ && largeHeld_ == 0 && started_ < end && running_ < ahead_) launch(started_++);
}

Result<ListText> ListAhead::take(size_t i) {
    {
        std::lock_guard lock(mu_);
        afterLarge_ = false;
        while (started_ <= i) launch(started_++);  // the one taken is asked for whatever the rest
    }
    auto answer = answers_.at(i).get();
    std::lock_guard lock(mu_);
    // After a large list nothing more is started ahead until the next take clears this.
    afterLarge_ = answer && answer->bytes() >= kLargeList;
    if (afterLarge_) {
        --largeHeld_;
    } else {
        fill(kinds_.size());
    }
    return answer;
}

}  // namespace kivo::sync
