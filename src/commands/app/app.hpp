#pragma once
// The presentation-resource command groups: `app` (BI applications), `deck`
// (slide decks) and `presentation` (kiosk playlists), and the pieces they
// share: the imperative writes, the URL-opening commands, the kiosk link
// gate and the saving of rendered exports.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "cli/command.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

// Subcommands of `app`, registered in this order.
void registerAppQueryCommand(Command& app);
void registerAppExportCommands(Command& app);  // export, export-widget
void registerAppOpenCommand(Command& app);
void registerAppDashboardPreviewCommand(Command& app);
void registerAppChangeTableCommand(Command& app);
void registerAppPublishCommand(Command& app);
void registerAppCloneCommand(Command& app);
void registerAppWidgetsCommand(Command& app);

// Sends a write through the imperative write path of the run's workspace
// and prints its outcome; gives the result for what a command prints after.
Result<sync::ImperativeResult> sendImperative(Invocation& inv, const sync::ImperativeRequest& req);

// The open commands: POST <path> {} answers {"data": {"url"}}; JSON mode
// prints the URL in an envelope, --no-browser prints it, otherwise the
// browser gets it ("Opened <ref> in your browser.", or a warning and the URL
// when it cannot be started).
Status runOpenURL(Invocation& inv, const sync::resourceRef& ref, const std::string& path,
                  const std::string& jsonCommand, bool noBrowser);
// The --no-browser switch of the open commands.
void addNoBrowserFlag(Command& c, bool& into);

// The link gate of decks and presentations.
struct KioskLink {
    std::string url;
    bool published = false;
};
struct KioskTexts {
    std::string command;         // "deck check"
    std::string notPublished;    // the sentence for an unpublished one
};
// Prints the gate's report and fails (exit status 1) unless the link of a
// published resource answers 2xx to a plain GET.
Status runKioskCheck(const Output& out, const sync::resourceRef& ref, const KioskLink& link, const KioskTexts& texts);

// Rendered exports.
// The file name a server suggests, without any folder part ('/' and '\'
// both count); a name that is nothing, "." or ".." after that, or that
// holds a NUL byte, is refused.
Result<std::string> exportFileName(const std::string& serverName);
// A rendered export received and saved: the answer's "data" without its
// Base64, where the file went and how many bytes it has.
struct ReceivedExport {
    json::Value data;
    std::string path;
    std::size_t bytes = 0;
};
struct ExportTexts {
    std::string decodeContext;   // "decode base64 from server"
    std::string requestContext;  // "export app:1"
};
// Posts a render request to path and saves the file its answer carries as
// the answer arrives, decoded from Base64: to --output when given (see
// fsutil::OutputFile: a regular file is replaced whole at the end, a device
// or FIFO written through, a link kept), else under the server's file name
// in the current folder, which must not exist yet. A failed request, a
// decoding failure or an answer without Base64 text leaves no file.
Result<ReceivedExport> receiveExport(const api::Client& client, const std::string& path, const json::Value& body,
                                     const std::string& output, const ExportTexts& texts);

// The "data" object of an export answer (an empty object when absent).
json::Value answerData(const json::Value& answer);
// Posts a render request to path and saves the file its answer carries
// (--output or the server's name); emits command's output with the saved
// file as the resource and its format, size and server name as details.
Status runRenderedExport(const Output& out, const api::Client& client, const sync::resourceRef& ref,
                         const std::string& path, const json::Value& body, const std::string& output,
                         const std::string& command);

// Query option values.
// Repeated list-option values split at commas, with CSV double quotes
// keeping a comma inside one item.
std::vector<std::string> splitListValues(const std::vector<std::string>& values);
// "<col>:<op>:<value>" items ({"column_id","op","value"}); values with fewer
// than three parts are dropped; the value keeps further colons.
json::Value parseQueryFilters(const std::vector<std::string>& values);
// "<col>[:<dir>]" items ({"column_id","direction"}), the direction upper-cased, ASC by default.
json::Value parseOrderBy(const std::vector<std::string>& values);

// The predicted outcome of `app publish`.
enum class PublishMode {
    New,               // a new app on the desk, beside any other
    Replace,           // the clone replaces its original on the desk
    AlreadyPublished,  // the app is on a desk already: the server would refuse
    Unknown,           // the server decides
};
struct PublishVerdict {
    PublishMode mode = PublishMode::Unknown;
    std::string explanation;
};
// Reads the info body of an app id (the "body" member of the info answer's
// data, or the data itself).
using AppInfoFetcher = std::function<Result<json::Value>(std::int64_t appID)>;
// The verdict from what the server reports about the app and its original;
// never fails.
PublishVerdict predictAppPublish(std::int64_t appID, std::int64_t desk, bool asNew, const AppInfoFetcher& info);

// The integer of a JSON number (fraction dropped); anything else, and a
// number beyond int64, is 0.
std::int64_t numberOrZero(const json::Value* v);

}  // namespace kivo::cli
