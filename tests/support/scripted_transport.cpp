/*
 * Plays a list of steps back to a client and records what the client sends. run() appends each
 * request under the base URL to sent_, claims the first unanswered step that fits it, compares
 * body and If-Match, then hands the step's failure, or its status and data, to the caller. steps_
 * and answered_ grow together, index for index, and mu_ guards both along with sent_. A differing
 * body or If-Match fails the test but is still answered, while a request no step fits gets an
 * error.
 */
#include "scripted_transport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kivo::testing {

json::Value SentRequest::json() const {
    if (!exchange.body) return json::Value();
    auto parsed = json::parse(*exchange.body);
    return parsed ? std::move(*parsed) : json::Value();
}

// The constructor is private, so std::make_shared cannot reach it. client() needs
// shared_from_this(), which works only on an object a shared_ptr already owns, as here.
std::shared_ptr<ScriptedTransport> ScriptedTransport::make(std::string baseURL) {
    return std::shared_ptr<ScriptedTransport>(new ScriptedTransport(std::move(baseURL)));
}

ScriptedTransport::~ScriptedTransport() {
    for (const auto& step : pending()) ADD_FAILURE() << "scripted request never sent: " << step;
}

ScriptedTransport& ScriptedTransport::expect(ScriptedStep step) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
    answered_.push_back(false);
    return *this;
}

api::Client ScriptedTransport::client(std::string token, std::int64_t tenantID) {
    auto c = api::Client::New(base_, std::move(token), api::kDefaultTimeout, shared_from_this());
    // Only a missing network library (which parses the base URL) fails here.
    if (!c) throw std::runtime_error("scripted client: " + c.error().text());
    c->tenantID = tenantID;
    return std::move(*c);
}

// Returns a copy made under the lock, so a test can look through it while other threads still
// send.
std::vector<SentRequest> ScriptedTransport::sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

std::vector<std::string> ScriptedTransport::pending() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (!answered_[i]) out.push_back(steps_[i].method + " " + steps_[i].path);
    }
    return out;
}

Result<int> ScriptedTransport::run(api::Context ctx, const api::Exchange& ex, const api::Receiver& rx) const {
    if (ctx.stop_requested()) return fail(Error("context canceled"));
    SentRequest req{.method = ex.method, .exchange = ex};
    std::string_view rest(ex.url);
    if (!rest.starts_with(base_)) {
        ADD_FAILURE() << "request outside the base URL " << base_ << ": " << ex.method << " " << ex.url;
        return fail(Error("scripted transport: request outside the base URL"));
    }
    rest.remove_prefix(base_.size());
    // With the base URL removed, "/flow?page=2" gives path "/flow" and query "page=2". Without a
    // "?", q is npos and substr(0, q) takes everything.
    auto q = rest.find('?');
    req.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(rest.substr(q + 1));
    std::string target = req.query.empty() ? req.path : req.path + "?" + req.query;

    ScriptedStep step;
    {
        // Finding a step and marking it answered happen under one lock, so two requests at once
        // cannot take the same step. The lock ends with this block, before meanwhile and the
        // receiver run, so those may call expect() or sent() without deadlock.
        std::lock_guard lock(mu_);
        // Recorded before the search, so a request without a step still shows in sent().
        sent_.push_back(req);
        // steps_.size() stands for "none found" and also keeps the loop going; the first match
        // ends it, which gives script order.
        size_t found = steps_.size();
        for (size_t i = 0; i < steps_.size() && found == steps_.size(); ++i) {
            const ScriptedStep& s = steps_[i];
            bool withQuery = s.path.find('?') != std::string::npos;
            if (!answered_[i] && s.method == ex.method && s.path == (withQuery ? target : req.path)) found = i;
        }
        if (found == steps_.size()) {
            ADD_FAILURE() << "unexpected request: " << ex.method << " " << target;
            return fail(Error("scripted transport: no answer scripted for " + ex.method + " " + target));
        }
        answered_[found] = true;
        // A copy, because an expect() after the lock is released may reallocate steps_.
        step = steps_[found];
    }

    if (step.body && req.json() != *step.body) {
        ADD_FAILURE() << ex.method << " " << target << ": body " << (ex.body ? *ex.body : "<none>") << ", expected "
                      << step.body->dump();
    }
    // A missing header reads as "", which is how an expected "" demands that none was sent.
    if (step.ifMatch && req.header("If-Match").value_or("") != *step.ifMatch) {
        ADD_FAILURE() << ex.method << " " << target << ": If-Match " << req.header("If-Match").value_or("<none>")
                      << ", expected " << (step.ifMatch->empty() ? "<none>" : *step.ifMatch);
    }

    if (step.meanwhile) step.meanwhile();
    if (step.failure) return fail(Error(*step.failure));
    if (rx.onStatus) rx.onStatus(step.status);
    // Pieces win over answer. With both empty, onData is not called and only the status is
    // delivered.
    std::vector<std::string> pieces = step.pieces;
    if (pieces.empty() && !step.answer.empty()) pieces.push_back(step.answer);
    for (const auto& piece : pieces) {
        if (ctx.stop_requested()) return fail(Error("context canceled"));
        if (rx.onData && !rx.onData(piece)) return fail(Error("scripted transport: the receiver ended the answer"));
    }
    return step.status;
}

}  // namespace kivo::testing
