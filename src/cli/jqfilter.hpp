#pragma once
// --jq EXPR: the JSON a command writes on standard output, filtered by a jq
// expression (Debian's libjq) before it leaves the program. The filter reads
// the stream the command writes (one document, or the documented stream of
// lines) as it is written, so a streamed run stays live.
#include <cstdio>
#include <memory>
#include <string>

#include "core/error.hpp"

struct jq_state;
struct jv_parser;

namespace kivo::cli {

struct JqValue;  // a value of the jq library the filter owns

class JqFilter {
public:
    // Compiles expr (exit status 2 with jq's messages when it does not
    // compile). Results go to out: texts as they are (control characters
    // escaped when escapeTexts, for a terminal), anything else as indented
    // JSON.
    static Result<std::unique_ptr<JqFilter>> compile(const std::string& expr, std::FILE* out, bool escapeTexts);
    ~JqFilter();
    JqFilter(const JqFilter&) = delete;
    JqFilter& operator=(const JqFilter&) = delete;

    // The stream the command writes its JSON to.
    std::FILE* stream() const { return in_; }
    // Ends the input: the last value is filtered, and a failure of the
    // filter (or output that is not JSON) is exit status 2.
    Status finish();

    // Called by the stream with what the command wrote.
    void feed(const char* data, size_t n, bool partial);

private:
    JqFilter(std::FILE* out, bool escapeTexts) : out_(out), escape_(escapeTexts) {}
    void filterOne(JqValue& value);

    std::FILE* out_;
    bool escape_;
    jq_state* jq_ = nullptr;
    jv_parser* parser_ = nullptr;
    std::FILE* in_ = nullptr;
    std::string error_;
    std::string compileErrors_;
    bool finished_ = false;
};

}  // namespace kivo::cli
