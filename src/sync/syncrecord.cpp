/*
 * Turns sync-log records into JSON and back, and appends them to the workspace's log. On the way
 * out, appendSyncLog fills the defaults in its own copy of the record and passes what toJSON
 * builds to the workspace. On the way in, decodeSyncRecord runs one typed reader per member and
 * parses the timestamp text last. Members that toJSON leaves out come back as the struct's
 * defaults.
 */
#include "sync/syncrecord.hpp"

#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace kivo::sync {

// Members that are empty or zero are left out, except schemaVersion, timestamp, operation and
// resultStatus, which are written whatever they hold. A missing exitCode in a line therefore means
// 0.
json::Record syncRecord::toJSON() const {
    json::Record r;
    r["schemaVersion"] = schemaVersion;
    r["timestamp"] = timefmt::formatNano(timestamp);
    r["operation"] = operation;
    if (!kind.empty()) r["kind"] = kind;
    if (id != 0) r["id"] = id;
    if (!path.empty()) r["path"] = path;
    if (!hashBefore.empty()) r["hashBefore"] = hashBefore;
    if (!hashAfter.empty()) r["hashAfter"] = hashAfter;
    r["resultStatus"] = resultStatus;
    if (exitCode != 0) r["exitCode"] = exitCode;
    if (!message.empty()) r["message"] = message;
    if (ignoredFields != 0) r["ignoredFields"] = ignoredFields;
    return r;
}

// rec is taken by value, so the caller's record stays as it was; the time and status actually
// logged are seen only in the returned copy.
syncRecord appendSyncLog(const workspace::Workspace& ws, syncRecord rec) {
    rec.schemaVersion = 1;
    if (!rec.timestamp.set) rec.timestamp = timefmt::nowUTC();
    if (rec.resultStatus.empty()) rec.resultStatus = "ok";
    (void)ws.AppendSyncLog(rec.toJSON());
    return rec;
}

}  // namespace kivo::sync

namespace kivo::sync {

namespace {

// A missing or null member leaves out untouched, so the field keeps the default it was built with.
Status takeString(const json::Value& v, const char* key, std::string& out) {
    const json::Value* m = json::member(v, key);
    if (!m || m->is_null()) return {};
    if (!m->is_string()) return fail(errorf("cannot decode {} into syncRecord.{} of type string", m->type_name(), key));
    out = m->get<std::string>();
    return {};
}

// An integer member: an integer, or a whole floating-point number, within
// the range of the field; anything else is an error, never a wrapped value.
template <class Int>
Status takeInt(const json::Value& v, const char* key, Int& out) {
    const json::Value* m = json::member(v, key);
    if (!m || m->is_null()) return {};
    auto outOfRange = [&] {
        return fail(errorf("cannot decode number {} into syncRecord.{}: out of range", json::write(*m), key));
    };
    // Unsigned comes first because the JSON library also counts unsigned numbers as integers; a
    // value above the int64 maximum read through the signed branch would wrap. For an int field,
    // 3000000000 is over 2147483647 and is refused here.
    if (m->is_number_unsigned()) {
        auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return outOfRange();
        out = static_cast<Int>(u);
        return {};
    }
    if (m->is_number_integer()) {
        auto i = m->get<std::int64_t>();
        if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) return outOfRange();
        out = static_cast<Int>(i);
        return {};
    }
    if (m->is_number_float()) {
        double d = m->get<double>();
        // 3.0 passes and is stored as 3, while 3.5, infinities and NaN fall through to the type
        // error below.
        if (std::isfinite(d) && std::trunc(d) == d) {
            // Both limits are powers of two (or one less), exact as doubles
            // once the upper one is taken as exclusive.
            double lo = static_cast<double>(std::numeric_limits<Int>::min());
            // For int this is 2147483648, so 2147483647.0 is accepted and 2147483648.0 refused.
            // Converting the int64 maximum directly would round it up to 2^63, a value the cast
            // below cannot hold.
            double hiExclusive = -lo;
            if (d < lo || d >= hiExclusive) return outOfRange();
            out = static_cast<Int>(d);
            return {};
        }
    }
    return fail(errorf("cannot decode {} into syncRecord.{} of type integer", m->type_name(), key));
}

}  // namespace

Result<syncRecord> decodeSyncRecord(const json::Value& v) {
    if (!v.is_object()) return fail(errorf("cannot decode {} into syncRecord", v.type_name()));
    syncRecord r;
    std::string ts;
    // The list is built in full before the loop starts, so every reader runs, and the error given
    // back is that of the first failing member in this order.
    for (auto st : {takeInt(v, "schemaVersion", r.schemaVersion), takeString(v, "timestamp", ts),
                    takeString(v, "operation", r.operation), takeString(v, "kind", r.kind), takeInt(v, "id", r.id),
                    takeString(v, "path", r.path), takeString(v, "hashBefore", r.hashBefore),
                    takeString(v, "hashAfter", r.hashAfter), takeString(v, "resultStatus", r.resultStatus),
                    takeInt(v, "exitCode", r.exitCode), takeString(v, "message", r.message),
                    takeInt(v, "ignoredFields", r.ignoredFields)}) {
        if (!st) return fail(st.error());
    }
    // A missing, null or empty timestamp is no error: the record keeps its default one.
    if (!ts.empty()) {
        auto t = timefmt::parse(ts);
        if (!t) return fail(errorf("parsing time {} as RFC 3339", text::quote(ts)));
        r.timestamp = *t;
    }
    return r;
}

}  // namespace kivo::sync
