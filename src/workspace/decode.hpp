#pragma once
// Tolerant decoding of metadata records: a missing or null member keeps the
// field's zero value, unknown members are ignored, and a member of the wrong
// type is an error naming the member.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/timefmt.hpp"

namespace kivo::workspace::decode {

// The JSON type name of a value ("string", "number", "object", ...).
std::string_view typeName(const json::Value& v);

// "cannot decode <type> into <where> (<want>)".
Error mismatch(const json::Value& v, std::string_view where, std::string_view want);

// Fails unless v is an object or null.
Status expectObject(const json::Value& v, std::string_view where);

// The member, or nullptr when it is missing or null.
const json::Value* present(const json::Value& obj, std::string_view key);

Status intMember(const json::Value& obj, std::string_view key, std::string_view where, std::int64_t& out);
Status intMember(const json::Value& obj, std::string_view key, std::string_view where, int& out);
Status stringMember(const json::Value& obj, std::string_view key, std::string_view where, std::string& out);
Status timeMember(const json::Value& obj, std::string_view key, std::string_view where, timefmt::Timestamp& out);

// Integer decoding of a single value (no null handling).
Status intValue(const json::Value& v, std::string_view where, std::int64_t& out);

// The written form of a time: UTC, fraction trimmed; the zero time when unset.
std::string timeText(const timefmt::Timestamp& t);

}  // namespace kivo::workspace::decode
