#pragma once
// The key-value listing of a JSON object for people: keys in byte order,
// nested objects indented below their key, lists counted, agent instances
// and clone lineage spelled out.
#include <chrono>
#include <string>

#include "core/json.hpp"

namespace kivo::cli {

// The listing of obj, each line starting with two blanks and indent.
std::string renderKVTable(const std::string& indent, const json::Value& obj);

// The scalar text of a value: null as "(null)", texts as they are, anything
// else as compact JSON.
std::string fmtScalar(const json::Value& v);

// The clone note of an app's "cloned_from" member (nullptr: absent).
std::string clonedFromNote(const json::Value* v);

// "%dms", "%ds", "%dm" or "%.1fh" of the absolute value of d.
std::string humanShortDuration(std::chrono::milliseconds d);

// The extended listing of an app body for people and AI agents: its main
// members, clone lineage, tables with their columns (and display aliases),
// expressions, relationships and dashboards.
std::string renderAppFull(const json::Value& body);

}  // namespace kivo::cli
