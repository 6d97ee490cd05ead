#include "sync/listahead.hpp"

#include <algorithm>

namespace kivo::sync {

ListAhead::ListAhead(const api::Client& client, std::vector<std::string> kinds, size_t ahead)
    : client_(client), kinds_(std::move(kinds)), ahead_(ahead) {
    answers_.reserve(kinds_.size());
    startUpTo(1);
}

ListAhead::~ListAhead() {
    for (auto& a : answers_) {
        if (a.valid()) a.wait();
    }
}

void ListAhead::startUpTo(size_t end) {
    end = std::min(end, kinds_.size());
    for (size_t i = answers_.size(); i < end; ++i) {
        answers_.push_back(std::async(std::launch::async,
                                      [this, i] { return listKind({}, client_, kinds_[i]); }));
    }
}

Result<ListText> ListAhead::take(size_t i) {
    startUpTo(i + 1);
    auto answer = answers_.at(i).get();
    if (!answer || answer->bytes() < kLargeList) startUpTo(i + ahead_ + 1);
    return answer;
}

}  // namespace kivo::sync
