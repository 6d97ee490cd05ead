// The jq library is opened when a --jq filter is first compiled, not by the
// loader at start-up: most runs never filter. These definitions stand in for
// the library's functions this program calls and forward to the library once
// it is open; when it cannot be opened jq_init gives no state, and the
// filter reports that the library is missing.
// The library's header declares no C linkage of its own.
extern "C" {
#include <jq.h>
}

#include "core/lazylib.hpp"

namespace {

constexpr const char* kSoname = "libjq.so.1";

#define FORWARD(ret, name, params, args, fallback) KIVO_LAZY_FORWARD(kSoname, ret, name, params, args, fallback)

}  // namespace

extern "C" {

FORWARD(jq_state*, jq_init, (void), (), nullptr)
FORWARD(void, jq_set_error_cb, (jq_state * jq, jq_msg_cb cb, void* data), (jq, cb, data), void())
FORWARD(int, jq_compile, (jq_state * jq, const char* program), (jq, program), 0)
FORWARD(void, jq_start, (jq_state * jq, jv value, int flags), (jq, value, flags), void())
FORWARD(jv, jq_next, (jq_state * jq), (jq), jv{})
FORWARD(void, jq_teardown, (jq_state * *jq), (jq), void())
FORWARD(jv_kind, jv_get_kind, (jv v), (v), JV_KIND_INVALID)
FORWARD(jv, jv_copy, (jv v), (v), v)
FORWARD(void, jv_free, (jv v), (v), void())
FORWARD(int, jv_invalid_has_msg, (jv v), (v), 0)
FORWARD(jv, jv_invalid_get_msg, (jv v), (v), jv{})
FORWARD(const char*, jv_string_value, (jv v), (v), "")
FORWARD(int, jv_string_length_bytes, (jv v), (v), 0)
FORWARD(jv, jv_dump_string, (jv v, int flags), (v, flags), jv{})
FORWARD(jv_parser*, jv_parser_new, (int flags), (flags), nullptr)
FORWARD(void, jv_parser_set_buf, (jv_parser * p, const char* buf, int len, int partial), (p, buf, len, partial),
        void())
FORWARD(jv, jv_parser_next, (jv_parser * p), (p), jv{})
FORWARD(void, jv_parser_free, (jv_parser * p), (p), void())

}  // extern "C"
