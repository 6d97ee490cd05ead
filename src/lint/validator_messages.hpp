#pragma once
// The texts of leaf validation errors. A property name or string shows in
// single quotes with backslash escapes, an object or list as the word
// "value", other values in their default text form (null as "<nil>"), and
// numeric bounds in their shortest decimal or exponent form (1e+14). NaN and
// the infinities are numbers too and read NaN, +Inf and -Inf.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::lint::schema::msg {

std::string singleQuoted(std::string_view s);
std::string display(const json::Value& v);
std::string shortestNumber(double d);   // 1e+14, 0.5, 1095; NaN, +Inf, -Inf
std::string number(const json::Value& v);  // a JSON number through shortestNumber

std::string typeName(const json::Value& v);       // the instance's JSON type
std::string typeNames(unsigned bits);             // allowed types joined with " or "
std::string type(const json::Value& v, unsigned allowed);
std::string required(const std::vector<std::string>& missing);
std::string additionalProperties(const std::vector<std::string>& names);
std::string constFailed(const json::Value& want);
std::string enumFailed(const std::vector<json::Value>& want);
std::string pattern(std::string_view s, std::string_view pattern);
std::string propertyName(std::string_view name);
std::string bound(std::string_view keyword, const json::Value& got, const json::Value& want);
std::string countBound(std::string_view keyword, std::size_t got, std::size_t want);
std::string dependentRequired(const std::vector<std::string>& missing, std::string_view prop);
std::string uniqueItems(std::size_t i, std::size_t j);
std::string multipleOf(const json::Value& got, const json::Value& want);
std::string oneOfMultiple(std::size_t i, std::size_t j);

}  // namespace kivo::lint::schema::msg
