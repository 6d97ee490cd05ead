#include "sync/serverdoc.hpp"

#include "api/classify.hpp"

namespace kivo::sync {

using api::classifyAPIErr;

const ErrorId ErrDecodeAnswer{"answer does not decode"};

Result<dualdoc::Document> decodeResourceDoc(const json::Value& data) {
    if (!data.is_object()) return fail(errorf("expected an object, got {}", data.type_name()));
    dualdoc::Document doc;
    for (auto [key, dest] : {std::pair{"header", &doc.Header}, std::pair{"body", &doc.Body}}) {
        const json::Value* m = json::member(data, key);
        if (!m || m->is_null()) continue;
        if (!m->is_object()) return fail(errorf("{} is {}, not an object", key, m->type_name()));
        *dest = *m;
    }
    if (auto st = dualdoc::CheckNesting(doc); !st) return fail(st.error());
    return doc;
}

Result<dualdoc::Document> fetchDetail(api::Context ctx, const api::Client& client, const std::string& kind,
                                      std::int64_t id) {
    json::Value answer;
    auto r = client.Do(ctx, "GET", fmt::format("/{}/{}", kind, id), {}, {}, {}, &answer);
    if (!r) return fail(r.error());
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeResourceDoc(data ? *data : json::Value());
    if (!doc) return fail(wrap(doc.error(), fmt::format("decode {}", kind)).withId(ErrDecodeAnswer));
    return doc;
}

Result<variablesDoc> fetchVariablesDoc(api::Context ctx, const api::Client& client, std::int64_t tenantID) {
    json::Value answer;
    auto r = client.Do(ctx, "GET", "/variables", {}, {}, {}, &answer);
    if (!r) return fail(classifyAPIErr(r.error(), "variables fetch"));
    const json::Value* data = json::member(answer, "data");
    return decodeVariablesDoc(data ? *data : json::Value(), tenantID);
}

Result<dualdoc::Document> fetchServerDoc(const api::Client& client, const workspace::Workspace& ws,
                                         const resourceRef& ref) {
    if (ref.Kind == "variables") {
        auto cfg = ws.LoadConfig();
        if (!cfg) return fail(cfg.error());
        auto v = fetchVariablesDoc({}, client, cfg->tenantId);
        if (!v) return fail(v.error());
        return dualdoc::Document{v->header, v->body};
    }
    json::Value answer;
    auto r = client.Do({}, "GET", fmt::format("/{}/{}", ref.Kind, ref.ID), {}, {}, {}, &answer);
    if (!r) return fail(classifyAPIErr(r.error(), "get " + ref.String()));
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeResourceDoc(data ? *data : json::Value());
    if (!doc) return fail(wrap(doc.error(), "decode server payload for " + ref.String()));
    return doc;
}

Result<listAnswer> decodeListAnswer(const json::Value& answer) {
    if (!answer.is_object()) return fail(errorf("answer is {}, not an object", answer.type_name()));
    const json::Value* data = json::member(answer, "data");
    if (!data) return fail(Error("answer has no \"data\""));
    if (!data->is_array()) return fail(errorf("\"data\" is {}, not a list", data->type_name()));
    listAnswer out{*data, false};
    if (const json::Value* partial = json::member(answer, "partial"); partial && partial->is_boolean()) {
        out.partial = partial->get<bool>();
    }
    return out;
}

Result<listAnswer> listKind(api::Context ctx, const api::Client& client, const std::string& kind) {
    json::Value answer;
    auto r = client.Do(ctx, "GET", "/" + kind, {}, {}, {}, &answer);
    if (!r) return fail(classifyAPIErr(r.error(), "list " + kind));
    auto list = decodeListAnswer(answer);
    if (!list) return fail(newExit(ExitNetwork, wrap(list.error(), "list " + kind)));
    return list;
}

}  // namespace kivo::sync
