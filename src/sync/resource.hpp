#pragma once
// Resource references as the engine uses them: the kinds component's parsing
// and kind facts, file-name slugs, and the targets of multi-resource commands.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "kinds/kinds.hpp"

namespace kivo::workspace { struct Workspace; }

namespace kivo::sync {

using kinds::isKnownKind;
using kinds::kindFolder;
using kinds::mirroredKinds;
using kinds::normalizeKind;
using kinds::parseFromFlowArg;
using kinds::parsePathLike;
using kinds::parseResourceArg;
using kinds::resourceRef;
using kinds::schemaKinds;
using kinds::syncKinds;
using kinds::workingPath;

std::string slugify(std::string_view name);

// The targets of a multi-resource command (fetch, pull, push): the parsed
// arguments in order, or one reference per STATE entry when there are none.
Result<std::vector<resourceRef>> resolveTargets(const workspace::Workspace& ws, const std::vector<std::string>& args);

}  // namespace kivo::sync
