/*
 * Runs a jq program over JSON while it is being written. Bytes written to stream() reach feed()
 * through a custom stdio stream; feed() cuts them into complete values, and filterOne() runs the
 * program on each and writes the results to out_. The first failure is kept in error_ and later
 * input is then ignored, so the writing command notices nothing until finish() reports it. The
 * order is compile(), writes to stream(), then finish().
 */
#include "cli/jqfilter.hpp"

// The library's header declares no C linkage of its own.
extern "C" {
#include <jq.h>
}

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/exit.hpp"
#include "core/json.hpp"
#include "core/lazylib.hpp"
#include "core/text.hpp"

namespace kivo::cli {

// jq's functions consume the values given to them.
struct JqValue {
    // Lets the header declare filterOne without including jq.h. It has no destructor, so each path
    // must pass v on to a function that consumes it.
    jv v;
};

namespace {

// A message of jq (a text, or any value), consumed.
std::string messageOf(jv msg) {
    if (jv_get_kind(msg) == JV_KIND_STRING) {
        // The text belongs to msg, so it is copied before msg is freed.
        std::string s = jv_string_value(msg);
        jv_free(msg);
        return s;
    }
    jv dumped = jv_dump_string(msg, 0);
    std::string s = jv_get_kind(dumped) == JV_KIND_STRING ? jv_string_value(dumped) : "unknown error";
    jv_free(dumped);
    return s;
}

// Called by jq for each message while compiling. The prefix "jq: error: " (11 characters) is cut,
// line breaks become blanks, and several messages are joined with "; " into one line.
void collectCompileError(void* data, jv msg) {
    auto* into = static_cast<std::string*>(data);
    std::string m = messageOf(msg);
    // The count jq adds at the end ("jq: 1 compile error") says nothing more.
    if (m.starts_with("jq: ") && (m.ends_with(" compile error") || m.ends_with(" compile errors"))) return;
    if (m.starts_with("jq: error: ")) m.erase(0, 11);
    std::replace(m.begin(), m.end(), '\n', ' ');
    m = text::trimSpace(m);
    if (!into->empty()) *into += "; ";
    *into += m;
}

// Reports the full length even when the filter has failed, so stdio sees no write error; the
// failure waits in error_.
ssize_t streamWrite(void* cookie, const char* buf, size_t n) {
    static_cast<JqFilter*>(cookie)->feed(buf, n, true);
    return static_cast<ssize_t>(n);
}

}  // namespace

Result<std::unique_ptr<JqFilter>> JqFilter::compile(const std::string& expr, std::FILE* out, bool escapeTexts) {
    std::unique_ptr<JqFilter> f(new JqFilter(out, escapeTexts));
    f->jq_ = jq_init();
    if (!f->jq_) {
        std::string why = lazylib::openError("libjq.so.1");
        return fail(errorf("--jq: the jq library is not available{}", why.empty() ? "" : " (" + why + ")"));
    }
    // Set before jq_compile, or its messages would not be collected for the refusal below.
    jq_set_error_cb(f->jq_, collectCompileError, &f->compileErrors_);
    if (!jq_compile(f->jq_, expr.c_str())) {
        std::string why = f->compileErrors_.empty() ? "it does not compile" : f->compileErrors_;
        return fail(newExitf(ExitUsage, "--jq {}: {}", text::quote(expr), why));
    }
    f->parser_ = jv_parser_new(0);
    cookie_io_functions_t io{.read = nullptr, .write = streamWrite, .seek = nullptr, .close = nullptr};
    // The stream keeps the filter's bare address, which stays the same when the unique_ptr is
    // moved to the caller.
    f->in_ = ::fopencookie(f.get(), "w", io);
    if (!f->in_ || !f->parser_) return fail(Error("--jq: cannot set up the filter"));
    return f;
}

JqFilter::~JqFilter() {
    // Closed first: closing flushes buffered text into feed(), which still needs the parser and
    // the jq state.
    if (in_) std::fclose(in_);
    if (parser_) jv_parser_free(parser_);
    if (jq_) jq_teardown(&jq_);
}

void JqFilter::feed(const char* data, size_t n, bool partial) {
    if (!error_.empty() || finished_) return;
    // With partial false the loop runs once even for no bytes, because the parser must be told
    // that the input ended: a closing number such as 42 could still have had more digits.
    while (n > 0 || !partial) {
        // The parser takes an int length: a large write goes in pieces.
        size_t piece = std::min(n, static_cast<size_t>(std::numeric_limits<int>::max()));
        bool last = !partial && piece == n;
        jv_parser_set_buf(parser_, data, static_cast<int>(piece), last ? 0 : 1);
        data += piece;
        n -= piece;
        for (;;) {
            JqValue value{jv_parser_next(parser_)};
            if (jv_get_kind(value.v) != JV_KIND_INVALID) {
                filterOne(value);
                if (!error_.empty()) return;
                continue;
            }
            // An invalid value with a message is a syntax error; without one, the parser just
            // wants more input. The test consumes its argument, hence the copy.
            if (jv_invalid_has_msg(jv_copy(value.v))) {
                error_ = "the command's output is not JSON: " + messageOf(jv_invalid_get_msg(value.v));
                return;
            }
            jv_free(value.v);
            break;
        }
        // Needed to leave the loop, whose condition stays true when partial is false.
        if (last) return;
    }
}

// Consumes value. One input can give several lines or none: for [1,2], the program .[] writes two
// and empty writes none.
void JqFilter::filterOne(JqValue& value) {
    jq_start(jq_, value.v, 0);
    for (;;) {
        jv r = jq_next(jq_);
        jv_kind kind = jv_get_kind(r);
        if (kind == JV_KIND_INVALID) {
            if (jv_invalid_has_msg(jv_copy(r))) {
                error_ = messageOf(jv_invalid_get_msg(r));
            } else {
                jv_free(r);
            }
            return;
        }
        std::string line;
        if (kind == JV_KIND_STRING) {
            // Texts as they are, for scripts; escaped on a terminal.
            std::string s(jv_string_value(r), static_cast<size_t>(jv_string_length_bytes(jv_copy(r))));
            jv_free(r);
            line = escape_ ? text::escapeControls(s) : s;
        } else {
            jv dumped = jv_dump_string(r, 0);
            // Parsed again so that the result is printed in the program's own indented layout.
            auto doc = json::Record::parse(std::string(jv_string_value(dumped)), nullptr, false);
            jv_free(dumped);
            if (doc.is_discarded()) {
                error_ = "the filter gave a value that is not JSON";
                return;
            }
            line = json::write(doc, json::pretty());
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out_);
    }
}

Status JqFilter::finish() {
    // Closing pushes the last buffered bytes through feed(), so it must come before the call that
    // ends the input. Clearing in_ keeps the destructor from closing it twice.
    if (in_) {
        std::fclose(in_);
        in_ = nullptr;
    }
    feed("", 0, false);
    finished_ = true;
    // Results written before a failure are still delivered.
    std::fflush(out_);
    if (!error_.empty()) return fail(newExitf(ExitUsage, "--jq: {}", error_));
    return {};
}

}  // namespace kivo::cli
