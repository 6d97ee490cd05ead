#pragma once
// Errors are values. An Error carries its full text, an optional cause (the
// error it wraps), an optional identity (so callers can test "is this a
// not-found error" through any amount of wrapping) and an optional exit block
// (the process status the command layer attached). Result<T> is the return
// type of every fallible operation.
#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kivo {

// An error identity: compared by address. Declare one per sentinel error.
struct ErrorId {
    std::string_view name;
};

// Structured error block (machine-readable code, message, detail, fix).
struct OutputError {
    std::string code;
    std::string message;
    std::string detail;
    std::string fix;
};

// What the command layer attaches to an error: the process status to exit with.
struct ExitBlock {
    int code = 1;
    bool silent = false;
    bool hasErr = true;  // false: an exit status without an underlying error
    bool ownText = false;  // the text is kivo's own, of several lines: its line feeds are shown
    std::optional<OutputError> detail;
};

class Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }
    const ErrorId* id() const { return id_; }

    // True when this error or any error it wraps has the identity.
    bool is(const ErrorId& id) const;
    // The first exit block found along the wrapping chain, or nullptr.
    const ExitBlock* exitBlock() const;
    // The error in the chain that carries the exit block, or nullptr.
    const Error* exitError() const;

    Error& withCause(Error cause);
    Error& withId(const ErrorId& id);
    Error& withExit(ExitBlock block);
    // Attaches a value (for example a decoded server answer) that callers
    // can find through any wrapping with payload<T>().
    Error& withPayload(std::any value);

    // The first payload of type T along the wrapping chain, or nullptr.
    template <class T>
    const T* payload() const {
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (e->payload_) {
                if (const T* v = std::any_cast<T>(e->payload_.get())) return v;
            }
        }
        return nullptr;
    }

private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
    const ErrorId* id_ = nullptr;
    std::shared_ptr<const ExitBlock> exit_;
    std::shared_ptr<const std::any> payload_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A plain error with a formatted text.
template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
}

// An error carrying an identity.
Error identified(const ErrorId& id, std::string text);

// "context: <cause text>", keeping the cause in the chain.
Error wrap(Error cause, std::string_view context);

// An error with a full text of the caller's choosing that still wraps cause
// (for "%w: parse index.json: %v" style messages).
Error wrapText(Error cause, std::string text);

// Wraps the failure of a Result with context; success passes through.
template <class T>
Result<T> wrapResult(Result<T> r, std::string_view context) {
    if (!r) return fail(wrap(std::move(r.error()), context));
    return r;
}

}  // namespace kivo
