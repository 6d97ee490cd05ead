#pragma once
// An answer's bytes kept in an unnamed temporary file instead of in memory:
// one thread adds them as they arrive, others read them from the start, as
// often as needed, waiting at the end for bytes still to come until the
// spool is closed. The file goes with the last reference to the spool (and
// with the process): nothing of it is left behind.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jsonlist.hpp"

namespace kivo::api {

class Spool {
public:
    // A new, empty spool; "cannot create a temporary file: ..." when the
    // system has none to give.
    static Result<std::shared_ptr<Spool>> make();
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Adds piece at the end; false when it could not be written (why() tells).
    bool append(std::string_view piece);
    // No more bytes come: readers waiting at the end see the end.
    void close();

    size_t size() const;
    // The failure of a write or of a read, once there was one.
    std::optional<Error> why() const;

    // The bytes from the start, a piece at a time (json::Pieces): each call
    // waits until there are bytes past the last piece or the spool is
    // closed, and gives an empty piece at the end (also after a failed
    // read). Each call of pieces() starts a reader of its own.
    json::Pieces pieces() const;
    // Every byte added so far (for a trace).
    std::string text() const;

private:
    explicit Spool(std::FILE* file) : file_(file) {}
    // Up to len bytes at offset into dest; how many were read.
    size_t readAt(size_t offset, char* dest, size_t len) const;

    std::FILE* file_;
    mutable std::mutex mu_;
    mutable std::condition_variable grown_;
    size_t size_ = 0;
    bool closed_ = false;
    mutable std::optional<Error> why_;
};

}  // namespace kivo::api
