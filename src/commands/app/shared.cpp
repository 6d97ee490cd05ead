// Pieces the app, deck and presentation commands share.
#include <chrono>
#include <optional>

#include "api/plainget.hpp"
#include "api/sink.hpp"
#include "cli/browser.hpp"
#include "cli/client.hpp"
#include "commands/app/app.hpp"
#include "core/base64.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/jsonstream.hpp"
#include "core/number.hpp"
#include "core/outfile.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Does the work that several commands have in common: sending imperative writes, opening URLs,
// checking links, receiving exported files, and turning option text into JSON. The functions that
// talk to the server also print their result, so a caller only passes on the returned status. An
// export streams its base64 text through a decoder into a file that gets its final name only after
// the answer has been checked to the end. The parsing helpers work on plain values and keep no
// state between calls.
constexpr std::chrono::seconds kLinkCheckTimeout{15};

}  // namespace

// Prints the success message itself, so callers must not report it again; the result is returned
// for those that need more from it. Messages of the flow go to the error stream.
Result<sync::ImperativeResult> sendImperative(Invocation& inv, const sync::ImperativeRequest& req) {
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto r = sync::runFlowImperativeData({}, **ws, inv.ClientFactory(), req, inv.out().err());
    if (!r) return fail(r.error());
    inv.out().imperativeSuccess(*r);
    return r;
}

Status runOpenURL(Invocation& inv, const sync::resourceRef& ref, const std::string& path,
                  const std::string& jsonCommand, bool noBrowser) {
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto sent = (*client)->Send({}, {.method = "POST", .path = path, .body = api::Body(json::Value::object()),
                                     .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "open " + ref.String()));
    const json::Value* data = json::member(answer, "data");
    std::string url = data ? json::stringMember(*data, "url") : std::string();
    const Output& out = inv.out();
    // JSON mode only reports the URL and never starts a browser, whatever noBrowser says.
    if (out.json()) {
        out.envelope(jsonCommand, resourceRefOf(ref.Kind, ref.ID), json::Record{{"url", url}});
        return {};
    }
    if (noBrowser) {
        out.print("{}\n", url);
        return {};
    }
    // A browser that does not start is a warning and not a failure: the URL is printed instead and
    // the command still succeeds.
    if (auto st = openBrowser(url); !st) {
        out.note("warning: could not open browser ({}); URL printed below\n", st.error().text());
        out.print("{}\n", url);
        return {};
    }
    out.print("Opened {} in your browser.\n", ref.String());
    return {};
}

// Only binds the variable, which is written later during parsing, so the caller has to keep it
// alive until then.
void addNoBrowserFlag(Command& c, bool& into) {
    c.app->addFlag("--no-browser", into, "print the URL on stdout instead of launching the browser");
}

// Prints the outcome first and returns the failure afterwards, so a script gets both the record
// and a failing exit status. An unpublished link is reported without sending a request.
Status runKioskCheck(const Output& out, const sync::resourceRef& ref, const KioskLink& link, const KioskTexts& texts) {
    if (!link.published) {
        if (out.json()) {
            out.envelope(texts.command, resourceRefOf(ref.Kind, ref.ID),
                         json::Record{{"url", link.url},
                                      {"ok", false},
                                      {"statusCode", 0},
                                      {"error", texts.notPublished},
                                      {"publicado", false}});
        } else {
            out.print("{} {}\n", ours(glyph("✗", "[!]")), ours(texts.notPublished));
        }
        return fail(newExitf(ExitGeneral, "{} {}: {}", texts.command, ref.String(), texts.notPublished));
    }
    auto status = api::plainGet({}, link.url, kLinkCheckTimeout);
    // Zero stands for no HTTP answer at all. It lies outside the 200 to 299 range, so a failed
    // connection is never ok, just like a 404.
    int code = status ? *status : 0;
    std::string errText = status ? std::string() : status.error().text();
    bool ok = code >= 200 && code <= 299;
    if (out.json()) {
        out.envelope(texts.command, resourceRefOf(ref.Kind, ref.ID),
                     json::Record{{"url", link.url}, {"ok", ok}, {"statusCode", code}, {"error", errText}});
    } else if (!status) {
        out.print("{} {}  error: {}\n", ours(glyph("✗", "[!]")), link.url, errText);
    } else {
        out.print("{} {}  HTTP {}\n", ours(ok ? glyph("✓", "[ok]") : glyph("✗", "[!]")), link.url, code);
    }
    if (ok) return {};
    // The same exit code as for a bad HTTP status, but with the connection error in the text,
    // since there is no status to show.
    if (!status) return fail(newExitf(ExitGeneral, "{} {}: {}: {}", texts.command, ref.String(), link.url, errText));
    return fail(newExitf(ExitGeneral, "{} {}: {} returned HTTP {}", texts.command, ref.String(), link.url, code));
}

// Keeps only what follows the last slash or backslash, so the name always refers to an entry of
// the current folder: "reports/q1.pdf" gives "q1.pdf". "reports/" leaves nothing and "reports/.."
// leaves "..", and both are refused.
Result<std::string> exportFileName(const std::string& serverName) {
    size_t cut = serverName.find_last_of("/\\");
    std::string base = cut == std::string::npos ? serverName : serverName.substr(cut + 1);
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos) {
        return fail(errorf("server suggested the file name {}, which names no file in the current folder; "
                           "pass --output",
                           text::quote(serverName)));
    }
    return base;
}

// Pieces of the answer go through the member stream, which passes the text of data.base64 to save;
// save decodes it and writes the bytes. The export is thus never held in memory as a whole, and
// what remains of the document supplies the file name and format.
Result<ReceivedExport> receiveExport(const api::Client& client, const std::string& path, const json::Value& body,
                                     const std::string& output, const ExportTexts& texts) {
    // Where the bytes go is settled before the request: the path the user
    // named, or a temporary file in the current folder that takes the
    // server's name at the end.
    std::string shown = output.empty() ? std::string(".") : output;
    auto file = output.empty() ? fsutil::OutputFile::inFolder(".", 0644) : fsutil::OutputFile::named(output, 0644);
    if (!file) return fail(wrap(file.error(), "write " + shown));
    // Kept across calls, because a piece may end in the middle of a four-character base64 group.
    base64::Decoder decoder;
    std::string decoded;
    std::size_t total = 0;
    std::optional<Error> unsaved;  // a decoding or write failure
    std::optional<Error> stopped;  // why the answer was abandoned
    auto save = [&](std::string_view text) -> Status {
        // The buffer is reused for every piece and has to be emptied, or earlier bytes would be
        // written and counted again.
        decoded.clear();
        if (auto st = decoder.feed(text, decoded); !st) unsaved = wrap(st.error(), texts.decodeContext);
        if (!unsaved) {
            if (auto st = file->write(decoded); !st) unsaved = wrap(st.error(), "write " + shown);
        }
        if (unsaved) return fail(*unsaved);
        // Counts decoded bytes, not base64 characters: 8 characters without padding add 6.
        total += decoded.size();
        return {};
    };
    json::MemberStream answer({"data", "base64"}, save);
    auto sent = api::sendToSink({}, client, {.method = "POST", .path = path, .body = api::Body(body)},
                                [&](std::string_view piece) {
                                    auto st = answer.feed(piece);
                                    if (!st) stopped = st.error();
                                    // Returning false tells the sender to give up the rest of the
                                    // answer once the stream has failed.
                                    return st.has_value();
                                });
    // Looked at first because a decoding or disk failure is a local one: it must not be classified
    // as an API error, even if the request reports a failure as well.
    if (unsaved) return fail(*unsaved);
    if (stopped) return fail(classifyAPIErr(wrap(*stopped, "api: decode response"), texts.requestContext));
    if (!sent) return fail(classifyAPIErr(sent.error(), texts.requestContext));
    auto doc = answer.finish();
    if (!doc) return fail(classifyAPIErr(wrap(doc.error(), "api: decode response"), texts.requestContext));
    // Tells an answer without the member from one that was read properly; otherwise an empty file
    // would be stored as a success.
    if (!answer.found()) return fail(errorf("{}: the answer holds no base64 text", texts.decodeContext));
    // Has to come before the commit, so that base64 text which ends too early does not end up
    // under the final name.
    if (auto st = decoder.finish(); !st) return fail(wrap(st.error(), texts.decodeContext));
    ReceivedExport got{.data = answerData(*doc), .path = output, .bytes = total};
    if (!output.empty()) {
        if (auto st = file->commit(); !st) return fail(wrap(st.error(), "write " + output));
        return got;
    }
    // The server's name is known only from the finished answer, which is why the file is named
    // after its content has been written.
    auto name = exportFileName(json::stringMember(got.data, "filename"));
    if (!name) return fail(name.error());
    got.path = "./" + *name;
    if (auto st = file->commitAs(*name); !st) {
        if (st.error().is(fsutil::ErrExists)) {
            return fail(errorf("{} already exists; a file name suggested by the server never replaces a file: "
                               "pass --output to choose where the export goes",
                               got.path));
        }
        return fail(wrap(st.error(), "write " + got.path));
    }
    return got;
}

// Splits each value at commas in the manner of CSV, without trimming blanks. An empty value gives
// no item, but an empty place between commas does: `a,,b` gives three. A quoted item keeps its
// comma, so `"891213:in:1,2"` stays whole, while unquoted it falls apart into `891213:in:1` and
// `2`.
std::vector<std::string> splitListValues(const std::vector<std::string>& values) {
    std::vector<std::string> items;
    for (const auto& v : values) {
        if (v.empty()) continue;
        std::string cur;
        bool quoted = false;
        for (size_t i = 0; i < v.size(); ++i) {
            char c = v[i];
            if (quoted) {
                // A doubled quote has to be tested before the closing one: inside quotes, `""`
                // stands for a single quote character.
                if (c == '"' && i + 1 < v.size() && v[i + 1] == '"') {
                    cur += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    cur += c;
                }
            } else if (c == '"' && cur.empty()) {
                // A quote opens a quoted item only at its start; later in an item it is an
                // ordinary character.
                quoted = true;
            } else if (c == ',') {
                items.push_back(std::move(cur));
                // The string has just been moved from, so its content is unspecified until it is
                // cleared.
                cur.clear();
            } else {
                cur += c;
            }
        }
        // The last item has no comma after it and is added here; a quote left open simply ends
        // with the value.
        items.push_back(std::move(cur));
    }
    return items;
}

// Splits at the first two colons only, so a value may contain more of them: `7:eq:10:30` gives the
// value `10:30`. An entry with fewer than two colons is left out of the array. Ids and values stay
// strings, and the operator is not checked here.
json::Value parseQueryFilters(const std::vector<std::string>& values) {
    json::Value out = json::Value::array();
    for (const auto& v : values) {
        size_t a = v.find(':');
        if (a == std::string::npos) continue;
        size_t b = v.find(':', a + 1);
        if (b == std::string::npos) continue;
        // For `891213:eq:2025` the colons are at 6 and 9, so the operator starts at 7 and is 9 - 6
        // - 1 = 2 characters long.
        out.push_back(json::Value{{"column_id", v.substr(0, a)}, {"op", v.substr(a + 1, b - a - 1)}, {"value", v.substr(b + 1)}});
    }
    return out;
}

// `891213:desc` gives the direction DESC, and a bare `891213` gives ASC. Whatever follows the
// first colon is passed on in capitals without a check.
json::Value parseOrderBy(const std::vector<std::string>& values) {
    json::Value out = json::Value::array();
    for (const auto& v : values) {
        size_t a = v.find(':');
        std::string column = a == std::string::npos ? v : v.substr(0, a);
        std::string direction = a == std::string::npos ? "ASC" : v.substr(a + 1);
        for (auto& ch : direction) {
            // Changes ASCII letters only, so the result does not depend on the locale.
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        out.push_back(json::Value{{"column_id", column}, {"direction", direction}});
    }
    return out;
}

// A missing member, a value that is no whole number and a real 0 all look alike to the caller.
// Code that has to tell them apart must test the pointer first, as predictAppPublish does for
// cloned_from.
std::int64_t numberOrZero(const json::Value* v) { return v ? number::wholeInt64(*v).value_or(0) : 0; }

json::Value answerData(const json::Value& answer) {
    const json::Value* d = json::member(answer, "data");
    // Returns a copy, and an empty object in place of anything else, so member lookups on the
    // result need no check of their own.
    return d && d->is_object() ? *d : json::Value::object();
}

// Reports only after receiveExport has put the file in its place. The path is where the file
// really is, while the filename detail is the server's suggestion; with an output path given, the
// two can differ.
Status runRenderedExport(const Output& out, const api::Client& client, const sync::resourceRef& ref,
                         const std::string& path, const json::Value& body, const std::string& output,
                         const std::string& command) {
    auto got = receiveExport(client, path, body, output,
                             {.decodeContext = "decode base64 from server", .requestContext = "export " + ref.String()});
    if (!got) return fail(got.error());
    resourceOutputRef saved{ref.Kind, ref.ID, got->path};
    out.imperative({.command = command,
                    .status = "success",
                    .resource = saved,
                    .created = {saved},
                    .details = {{"format", json::stringMember(got->data, "format")},
                                {"bytes", got->bytes},
                                {"filename", json::stringMember(got->data, "filename")}}});
    return {};
}

}  // namespace kivo::cli
