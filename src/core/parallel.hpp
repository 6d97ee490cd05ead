#pragma once
// Bounded parallel work: at most `workers` calls of fn run at once, each with
// the index of one item; returns when every item is done.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "core/thread.hpp"

namespace kivo::parallel {

// Threads for work that reads and checks local files: the processors, two to eight.
inline int fileWorkers() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)); }

inline void forEach(std::size_t n, int workers, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    std::size_t w = static_cast<std::size_t>(std::max(1, workers));
    w = std::min(w, n);
    if (w == 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<Thread> pool;
    pool.reserve(w);
    for (std::size_t t = 0; t < w; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
        });
    }
}

}  // namespace kivo::parallel
