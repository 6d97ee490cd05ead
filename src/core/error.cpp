/*
 * Builds and searches chains of errors, where each error may own the one it wraps. Lookups start
 * at the outermost error and follow cause(), so an outer attachment takes precedence over an inner
 * one.
 */
#include "core/error.hpp"

namespace kivo {

bool Error::is(const ErrorId& id) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        // Identities match by address; two ErrorId objects with the same name are still different.
        if (e->id_ == &id) return true;
    }
    return false;
}

const Error* Error::exitError() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->exit_) return e;
    }
    return nullptr;
}

const ExitBlock* Error::exitBlock() const {
    const Error* e = exitError();
    return e ? e->exit_.get() : nullptr;
}

Error& Error::withCause(Error cause) {
    // The cause is held by shared pointer to const, so copying an Error shares its chain instead
    // of duplicating it.
    cause_ = std::make_shared<const Error>(std::move(cause));
    return *this;
}

Error& Error::withId(const ErrorId& id) {
    id_ = &id;
    return *this;
}

Error& Error::withExit(ExitBlock block) {
    exit_ = std::make_shared<const ExitBlock>(std::move(block));
    return *this;
}

Error& Error::withPayload(std::any value) {
    payload_ = std::make_shared<const std::any>(std::move(value));
    return *this;
}

Error identified(const ErrorId& id, std::string text) {
    Error e(std::move(text));
    e.withId(id);
    return e;
}

Error wrap(Error cause, std::string_view context) {
    // The text must be built before cause is moved into the chain.
    Error e(fmt::format("{}: {}", context, cause.text()));
    e.withCause(std::move(cause));
    return e;
}

Error wrapText(Error cause, std::string text) {
    Error e(std::move(text));
    e.withCause(std::move(cause));
    return e;
}

}  // namespace kivo
