#pragma once
// Shared helpers of the lint tests: readable issues in failure output and
// JSON documents from text.
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lint/lint.hpp"

namespace kivo::lint {
inline void PrintTo(const Issue& i, std::ostream* os) {
    *os << "[" << i.path << "] " << i.message << " (" << severityName(i.severity) << ")";
}
}  // namespace kivo::lint

namespace lint_test {

inline kivo::json::Value J(std::string_view text) {
    auto v = kivo::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : kivo::json::Value();
}

}  // namespace lint_test
