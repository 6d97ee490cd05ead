/*
 * Fetches resources and lists from the server and refuses answers of the wrong shape before a
 * caller sees them. A single resource is read into a JSON tree, whose "data" is split into header
 * and body; a missing "data" goes to the decoder as null. A list instead goes into a spool that is
 * checked while it fills, and its rows are decoded later from that same spool with the outline the
 * check produced. Both list decoders share one shape check, so tree and text fail with the same
 * messages.
 */
#include "sync/serverdoc.hpp"

#include "api/classify.hpp"
#include "api/spooled.hpp"
#include "core/exit.hpp"

namespace kivo::sync {

using api::classifyAPIErr;

// Only fetchDetail attaches this identity here, so its callers can tell a malformed answer from a
// failed request, whose error passes through unchanged.
const ErrorId ErrDecodeAnswer{"answer does not decode"};

Result<dualdoc::Document> decodeResourceDoc(const json::Value& data) {
    if (!data.is_object()) return fail(errorf("expected an object, got {}", data.type_name()));
    dualdoc::Document doc;
    for (auto [key, dest] : {std::pair{"header", &doc.Header}, std::pair{"body", &doc.Body}}) {
        const json::Value* m = json::member(data, key);
        // A missing or null part leaves that half of the document at its default: {"header":
        // {"id": 4}, "body": null} decodes, while a "body" that is a list fails.
        if (!m || m->is_null()) continue;
        if (!m->is_object()) return fail(errorf("{} is {}, not an object", key, m->type_name()));
        *dest = *m;
    }
    if (auto st = dualdoc::checkNesting(doc); !st) return fail(st.error());
    return doc;
}

Result<dualdoc::Document> fetchDetail(api::Context ctx, const api::Client& client, const std::string& kind,
                                      std::int64_t id) {
    json::Value answer;
    auto r = client.Send(ctx, {.method = "GET", .path = kinds::detailPath(kind, id), .dest = &answer});
    if (!r) return fail(r.error());
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeResourceDoc(data ? *data : json::Value());
    if (!doc) return fail(wrap(doc.error(), fmt::format("decode {}", kind)).withId(ErrDecodeAnswer));
    return doc;
}

Result<VariablesDoc> fetchVariablesDoc(api::Context ctx, const api::Client& client, std::int64_t tenantID) {
    json::Value answer;
    auto r = client.Send(ctx, {.method = "GET", .path = kinds::detailPath("variables", 1), .dest = &answer});
    if (!r) return fail(classifyAPIErr(r.error(), "variables fetch"));
    const json::Value* data = json::member(answer, "data");
    return decodeVariablesDoc(data ? *data : json::Value(), tenantID);
}

Result<dualdoc::Document> fetchServerDoc(const api::Client& client, const workspace::Workspace& ws,
                                         const resourceRef& ref) {
    // The variables document is addressed by a fixed id, so ref.ID plays no part in this branch;
    // decoding needs the tenant id from the config instead.
    if (ref.Kind == "variables") {
        auto cfg = ws.LoadConfig();
        if (!cfg) return fail(cfg.error());
        auto v = fetchVariablesDoc({}, client, cfg->tenantId);
        if (!v) return fail(v.error());
        return dualdoc::Document{v->header, v->body};
    }
    json::Value answer;
    auto r = client.Send({}, {.method = "GET", .path = kinds::detailPath(ref.Kind, ref.ID), .dest = &answer});
    if (!r) return fail(classifyAPIErr(r.error(), "get " + ref.String()));
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeResourceDoc(data ? *data : json::Value());
    if (!doc) return fail(wrap(doc.error(), "decode server payload for " + ref.String()));
    return doc;
}

namespace {

// The shape every list answer has: an object whose "data" is a list.
Status checkListShape(json::ValueType answer, const json::ValueType* data) {
    // Takes types rather than values so that an outline, which has no row tree, can be checked
    // too. A null pointer means the member is absent: {} gives "answer has no "data"", whereas
    // {"data": null} gives ""data" is null, not a list".
    if (answer != json::ValueType::object) {
        return fail(errorf("answer is {}, not an object", json::Value(answer).type_name()));
    }
    if (!data) return fail(Error("answer has no \"data\""));
    if (*data != json::ValueType::array) {
        return fail(errorf("\"data\" is {}, not a list", json::Value(*data).type_name()));
    }
    return {};
}

}  // namespace

Result<ListAnswer> decodeListAnswer(const json::Value& answer) {
    const json::Value* data = answer.is_object() ? json::member(answer, "data") : nullptr;
    json::ValueType dataType = data ? data->type() : json::ValueType::null;
    if (auto st = checkListShape(answer.type(), data ? &dataType : nullptr); !st) return fail(st.error());
    // Dereferencing is valid because checkListShape has already refused a null pointer. The rows
    // are copied out of the answer.
    ListAnswer out{*data, false};
    if (const json::Value* partial = json::member(answer, "partial"); partial && partial->is_boolean()) {
        out.partial = partial->get<bool>();
    }
    return out;
}

Status ListText::forEachBatch(size_t batch, const std::function<bool(std::vector<json::Value>&)>& fn) const {
    // A ListText without a spool counts as having no rows, which is success.
    if (!text) return {};
    bool stopped = false;
    bool done = json::forEachListBatch(text->pieces(), outline, "data", batch, [&](std::vector<json::Value>& rows) {
        // Remembers that fn ended the walk, since a false result from forEachListBatch may also
        // mean the text could not be read. If fn gives false on the second batch, the remaining
        // rows stay unread and the call still succeeds.
        stopped = !fn(rows);
        return !stopped;
    });
    if (done || stopped) return {};
    if (auto why = text->why()) return fail(std::move(*why));
    return fail(Error("read the answer again: it no longer reads as it did"));
}

Result<ListText> decodeListText(std::shared_ptr<const api::Spool> text) {
    auto outline = json::outline(text->pieces(), "data");
    // The spool's own failure is reported ahead of the outline's, because a text that broke off
    // would otherwise be reported as bad JSON.
    if (auto why = text->why()) return fail(std::move(*why));
    if (!outline) return fail(wrap(outline.error(), "api: decode response"));
    if (auto st = checkListShape(outline->type, outline->memberType("data")); !st) return fail(st.error());
    ListText out;
    if (auto it = outline->scalars.find("partial"); it != outline->scalars.end() && it->second.is_boolean()) {
        out.partial = it->second.get<bool>();
    }
    // Moved only now, since the iterator used for "partial" points into this outline.
    out.outline = std::move(*outline);
    out.text = std::move(text);
    return out;
}

Result<ListText> listKind(api::Context ctx, const api::Client& client, const std::string& kind,
                          const api::Query& query) {
    auto spool = api::Spool::make();
    if (!spool) return fail(newExit(ExitNetwork, wrap(spool.error(), "list " + kind)));
    // Empty until the callback has run, as the decode result exists only once the spool is being
    // read.
    std::optional<Result<ListText>> list;
    auto got = api::getSpooled(std::move(ctx), client, "/" + kind, query, **spool,
                               [&] { list = decodeListText(*spool); });
    // The request's error must be tested first: after a failed request the decode result may be
    // unset or merely describe a cut-off text. The returned list shares ownership of the spool,
    // which therefore outlives this function.
    if (!got) return fail(classifyAPIErr(got.error(), "list " + kind));
    if (!*list) return fail(newExit(ExitNetwork, wrap(list->error(), "list " + kind)));
    return std::move(**list);
}

}  // namespace kivo::sync
