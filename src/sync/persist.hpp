#pragma once
// Turning one server resource into a STATE entry, an index entry and a
// WORKING file; the variables singleton's document.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "kinds/kinds.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

using kinds::kVariablesPath;

// A STATE entry of the current schema, fetched now.
workspace::StateEntry newStateEntry(const std::string& kind, std::int64_t id, const std::string& hash,
                                    const json::Value& header, const json::Value& body, const std::string& linkPath);

// The header's "id": a number truncated toward zero; 0 when missing or null.
// An id that is not a number, negative, or beyond the signed 64-bit range is
// an error: it would name a file that reads back as another resource.
Result<std::int64_t> payloadID(const json::Value& header);

// Records path as the one WORKING path of kind:id in both index maps; other
// paths recorded for the same resource are dropped.
void recordIndexPath(workspace::Index& idx, const std::string& kind, std::int64_t id, const std::string& path);
// Drops every index entry of kind:id.
void forgetIndexPath(workspace::Index& idx, const std::string& kind, std::int64_t id);

// Sets the base of an entry: the hash of the STATE its WORKING file was
// written from (stored only when it differs from the entry's own hash).
void setBaseHash(workspace::StateEntry& e, const std::string& base);
// STATE changes under an unchanged WORKING file: the new entry keeps the
// base and what the file was written as from prior (when there is one).
void keepWorkingOf(workspace::StateEntry& e, const workspace::StateEntry* prior);

// The STATE a resource's WORKING file was written from: its entry, else the
// tombstone of a resource that was deleted on the server and came back.
std::optional<workspace::StateEntry> priorEntry(const workspace::Workspace& ws, const std::string& kind,
                                                std::int64_t id);

// How a re-projection treats a WORKING file that holds local edits.
enum class EditedWorking { Overwrite, Keep };

class WorkingBatch;

// Where a re-projection's WORKING file goes: straight to its path, or with a
// batch to a temporary file that the batch puts in place later (what follows
// the write then follows it there). A file the batch cannot put in place
// gives its error to unplaced.
struct WorkingWrites {
    WorkingBatch* batch = nullptr;
    std::function<void(const Error&)> unplaced;
};

// Stores next in STATE and writes its WORKING file (with comment as its first
// line when not empty). prior is the STATE the current file was written from
// (none for a resource seen for the first time). With Keep, a file that
// differs from prior (or does not parse) is left byte for byte at its path,
// next keeps prior's path and base, and a warning naming the file goes to
// standard error. Otherwise the file is written, a file left at prior's
// other path is removed, and next's base becomes its own hash. STATE is saved
// before the file is written and its base moved after, so that a run stopped
// in between never shows an unedited file as edited. Gives next as stored
// (with a batch, as it is once the file is in place).
Result<workspace::StateEntry> reprojectWorking(const workspace::Workspace& ws, workspace::StateEntry next,
                                               const workspace::StateEntry* prior, EditedWorking mode,
                                               const std::string& comment = {}, const WorkingWrites& writes = {});

// The member of an object whose key equals key without regard to ASCII
// letter case; nullptr when there is none (or obj is not an object).
const json::Value* memberFold(const json::Value& obj, std::string_view key);

// The file-name slug of a resource from its body's name members.
std::string deriveSlug(const std::string& kind, const json::Value& body, const json::Value& header);

// Stores one raw {"header", "body"} document: STATE entry, index entries in
// memory and, unless fetchOnly, the WORKING file (a file with local edits
// against the STATE it was written from is kept), through writes. Gives the
// entry.
Result<workspace::StateEntry> persistResource(const workspace::Workspace& ws, workspace::Index& idx,
                                              const std::string& kind, const json::Value& raw, bool fetchOnly,
                                              const WorkingWrites& writes = {});

// Writes .kivo/.gitignore unless the user owns it (first line changed).
Status writeKivoGitignore(const std::string& root);

// The variables singleton.
using VariableMap = std::map<std::string, std::string>;
struct VariablesDoc {
    json::Value header;
    json::Value body;
};
Result<VariablesDoc> decodeVariablesDoc(const json::Value& data, std::int64_t tenantID);
Result<VariableMap> decodeVariables(const json::Value& data);
json::Value variablesBody(const VariableMap& vars);
// Without skipWorking the WORKING file is written (a file with local edits is
// kept when mode is Keep); with it, STATE is replaced and the base of the
// current file kept.
Result<workspace::StateEntry> persistVariablesDoc(const workspace::Workspace& ws, workspace::Index& idx,
                                                  const json::Value& header, const json::Value& body,
                                                  bool skipWorking, EditedWorking mode = EditedWorking::Overwrite);

}  // namespace kivo::sync
