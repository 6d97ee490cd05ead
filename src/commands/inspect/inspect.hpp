#pragma once
// Tables, tenant variables and the read-only views of resources (info, list,
// columns): the registration of each command.
#include <string>
#include <string_view>
#include <utility>

#include "cli/command.hpp"
#include "cli/invocation.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::cli {

void registerTableCommands(Command& root);
void registerVariablesCommand(Command& root);
void registerInfoCommand(Command& root);
void registerListCommand(Command& root);
void registerColumnsCommand(Command& root);

// A column key "NAME (Type)" as name and type, split at the last " (" when
// the key ends with ")"; otherwise the whole key and an empty type.
std::pair<std::string, std::string> splitColumnKey(const std::string& key);

// The app body of an info answer gets "qualifiedName" and "dataSource" on
// each table column and expression, in place.
void enrichAppQualifiedNames(json::Value& payload);

// The value at a dotted path (list elements by number); nullptr when absent.
const json::Value* pickJSONPath(const json::Value& v, const std::string& path);

// `info agent`: one summary line per agent of the tenant.
Status runInfoAgentAggregate(Invocation& inv);

}  // namespace kivo::cli
