#include "lint/ecma_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/text.hpp"

namespace kivo::lint::schema {

struct Pattern::Code {
    pcre2_code* re = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(re); }
};

namespace {

// Limits on one match: steps of the backtracking engine, its heap (KiB) in
// the interpreter and the stack of the compiled code (reserved, and taken
// from the system only as it is used). A text that needs more is not accepted.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr size_t kJitStackBytes = 32 * 1024 * 1024;

std::string errorText(int code) {
    PCRE2_UCHAR buf[256];
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "invalid pattern";
    return reinterpret_cast<const char*>(buf);
}

// One per thread: the stack of the compiled code is not shared.
struct MatchContext {
    pcre2_match_context* ctx = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr);
    MatchContext() {
        pcre2_set_match_limit(ctx, kMatchLimit);
        pcre2_set_heap_limit(ctx, kHeapLimitKiB);
        if (stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
    }
    ~MatchContext() {
        pcre2_match_context_free(ctx);
        pcre2_jit_stack_free(stack);
    }
};

pcre2_match_context* matchContext() {
    thread_local const MatchContext mine;
    return mine.ctx;
}

}  // namespace

kivo::Result<Pattern> Pattern::compile(std::string_view source) {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_compile_extra_options(cc, PCRE2_EXTRA_ALT_BSUX);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
        PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
            PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF,
        &err, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!re)
        return fail(errorf("pattern {}: {} at offset {}", text::quote(source), errorText(err), offset));
    auto code = std::make_shared<Code>();
    code->re = re;
    code->jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0;
    Pattern p;
    p.source_ = std::string(source);
    p.code_ = std::move(code);
    return p;
}

bool Pattern::search(std::string_view utf8) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    auto subject = reinterpret_cast<PCRE2_SPTR>(utf8.data());
    int rc = pcre2_match(code_->re, subject, utf8.size(), 0, 0, md.get(), matchContext());
    // A text too long for the compiled code's stack is matched again by the
    // interpreter, whose stack is the heap.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && code_->jit)
        rc = pcre2_match(code_->re, subject, utf8.size(), 0, PCRE2_NO_JIT, md.get(), matchContext());
    return rc >= 0;  // no match, or the engine gave up: the text is not accepted
}

}  // namespace kivo::lint::schema
