#include "api/spool.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fsutil.hpp"

namespace kivo::api {

namespace {

// What a reader asks for at once.
constexpr size_t kReadPiece = size_t{64} << 10;

Error systemError(std::string_view what, int err) {
    return wrap(fsutil::fsError(std::error_code(err, std::generic_category())), what);
}

}  // namespace

Result<std::shared_ptr<Spool>> Spool::make() {
    // Unnamed, readable only by this user, removed when closed.
    std::FILE* f = std::tmpfile();
    if (!f) return fail(systemError("cannot create a temporary file", errno));
    return std::shared_ptr<Spool>(new Spool(f));
}

Spool::~Spool() { std::fclose(file_); }

bool Spool::append(std::string_view piece) {
    int fd = ::fileno(file_);
    while (!piece.empty()) {
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::lock_guard lock(mu_);
            if (!why_) why_ = systemError("keep the answer in a temporary file", n < 0 ? errno : EIO);
            return false;
        }
        piece.remove_prefix(static_cast<size_t>(n));
        {
            std::lock_guard lock(mu_);
            size_ += static_cast<size_t>(n);
        }
        grown_.notify_all();
    }
    return true;
}

void Spool::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    grown_.notify_all();
}

size_t Spool::size() const {
    std::lock_guard lock(mu_);
    return size_;
}

std::optional<Error> Spool::why() const {
    std::lock_guard lock(mu_);
    return why_;
}

size_t Spool::readAt(size_t offset, char* dest, size_t len) const {
    for (;;) {
        ssize_t n = ::pread(::fileno(file_), dest, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) return static_cast<size_t>(n);
        std::lock_guard lock(mu_);
        if (!why_) why_ = systemError("read the answer back from its temporary file", n < 0 ? errno : EIO);
        return 0;
    }
}

json::Pieces Spool::pieces() const {
    auto buffer = std::make_shared<std::string>();
    auto offset = std::make_shared<size_t>(0);
    return [this, buffer, offset]() -> std::string_view {
        size_t available = 0;
        {
            std::unique_lock lock(mu_);
            grown_.wait(lock, [&] { return size_ > *offset || closed_; });
            available = size_ - *offset;
        }
        if (available == 0) return {};
        buffer->resize(std::min(available, kReadPiece));
        size_t n = readAt(*offset, buffer->data(), buffer->size());
        *offset += n;
        return std::string_view(buffer->data(), n);
    };
}

std::string Spool::text() const {
    std::string out(size(), '\0');
    size_t at = 0;
    while (at < out.size()) {
        size_t n = readAt(at, out.data() + at, out.size() - at);
        if (n == 0) break;
        at += n;
    }
    out.resize(at);
    return out;
}

}  // namespace kivo::api
