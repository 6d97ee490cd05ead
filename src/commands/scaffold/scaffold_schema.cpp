// Field references derived from a kind's embedded JSON Schema, for kinds
// without a curated template. The schema is read as a plain tree: nothing is
// compiled and references are not followed.
#include <algorithm>
#include <set>

#include "commands/scaffold/scaffold.hpp"
#include "core/text.hpp"
#include "lint/lint.hpp"

namespace kivo::cli {

namespace {

// The schema's type: a string, or the first entry of a list when that is a string.
std::string typeOf(const json::Value* prop) {
    // Null and non-object schemas give an empty type, which lets callers pass a property without
    // checking it. For a list only the first entry counts: ["string", "null"] gives "string",
    // ["null", "string"] gives "null".
    if (!prop || !prop->is_object()) return {};
    auto it = prop->find("type");
    if (it == prop->end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array() && !it->empty() && it->front().is_string()) return it->front().get<std::string>();
    return {};
}

// The values are empty literals of the matching type, so a required field stays valid YAML. An
// unknown or missing type becomes null in a required field, and "..." in an optional one, where it
// stands inside a comment.
std::string placeholder(const std::string& type, bool required) {
    if (type == "array") return "[]";
    if (type == "number" || type == "integer") return "0";
    if (type == "object") return "{}";
    if (type == "string") return "\"\"";
    if (type == "boolean") return "false";
    return required ? "null" : "...";
}

// A value in its default text form (texts as they are, null as "null").
std::string valueText(const json::Value& v) {
    // Strings are handled before the JSON writer so that they appear without quotes: an enum value
    // "daily" reads as daily.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "null";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float()) return json::formatNumber(v.get<double>());
    // What remains, arrays and objects, is written as JSON.
    return json::write(v);
}

std::string trimmedString(const json::Value& obj, const char* key) {
    // Needs an object to search. A missing key and a value that is not a string both give an empty
    // text.
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return {};
    return text::trimSpace(it->get<std::string>());
}

}  // namespace

const json::Value* getProp(const json::Value& tree, std::string_view dotted) {
    // Walks one level per part and returns a pointer into the given tree, so the result is usable
    // only while that tree lives and is unchanged. A key that itself contains a dot cannot be
    // reached.
    const json::Value* cur = &tree;
    for (const auto& part : text::split(dotted, '.')) {
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(part);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

FlattenedObject flattenAllOf(const json::Value& schema) {
    FlattenedObject out;
    if (!schema.is_object()) return out;
    // Copied, so merging the allOf entries below leaves the schema itself untouched.
    if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) out.properties = *it;
    if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
        for (const auto& r : *it) {
            if (r.is_string()) out.required.push_back(r.get<std::string>());
        }
    }
    if (auto it = schema.find("allOf"); it != schema.end() && it->is_array()) {
        for (const auto& entry : *it) {
            // Recursion lets an allOf entry carry an allOf of its own. If the schema has property
            // a and an entry adds a required b, the result holds both properties and lists b as
            // required.
            FlattenedObject sub = flattenAllOf(entry);
            // On a name clash the later entry wins: it replaces the schema's own property as a
            // whole, without merging the two definitions.
            for (auto& [name, prop] : sub.properties.items()) out.properties[name] = prop;
            // Names may repeat in this list; emitObject turns it into a set.
            out.required.insert(out.required.end(), sub.required.begin(), sub.required.end());
        }
    }
    return out;
}

// Shows the complete type list, where typeOf keeps the first entry: ["string", "null"] becomes
// "string | null" in the hint while the placeholder is that of a string.
std::string schemaTypeLabel(const json::Value* prop) {
    if (!prop || !prop->is_object()) return {};
    auto it = prop->find("type");
    if (it == prop->end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_array()) return {};
    std::vector<std::string> names;
    for (const auto& t : *it) {
        if (t.is_string()) names.push_back(t.get<std::string>());
    }
    return text::join(names, " | ");
}

// Joins the constraints with "; " and sets the prose off with a dash. A string with enum a and b
// and the description "Mode" gives "string; enum: a | b — Mode"; with one side empty, the other
// stands alone without the dash.
std::string schemaHint(const json::Value* prop) {
    if (!prop || !prop->is_object()) return {};
    std::vector<std::string> parts;
    if (std::string label = schemaTypeLabel(prop); !label.empty()) parts.push_back(label);
    if (auto it = prop->find("enum"); it != prop->end() && it->is_array() && !it->empty()) {
        std::vector<std::string> values;
        for (const auto& v : *it) values.push_back(valueText(v));
        parts.push_back("enum: " + text::join(values, " | "));
    }
    if (auto it = prop->find("pattern"); it != prop->end() && it->is_string() && !it->get<std::string>().empty()) {
        parts.push_back("pattern: " + it->get<std::string>());
    }
    std::string joined = text::join(parts, "; ");
    std::string description;
    // The title is used only when there is no description text; a blank description still keeps
    // the title out.
    if (auto it = prop->find("description"); it != prop->end() && it->is_string()) {
        description = trimmedString(*prop, "description");
    } else if (auto t = prop->find("title"); t != prop->end() && t->is_string()) {
        description = trimmedString(*prop, "title");
    }
    if (!joined.empty() && !description.empty()) return joined + " — " + description;
    return joined.empty() ? description : joined;
}

// Two blanks per level, so depth 2 indents by four. The depth must not be negative, because it is
// converted to an unsigned size.
std::string emitField(std::string_view name, const json::Value* prop, int depth) {
    return fmt::format("{}{}: {}", std::string(static_cast<size_t>(depth) * 2, ' '), name,
                       placeholder(typeOf(prop), true));
}

std::string formatOptionalComment(std::string_view name, const json::Value* prop, std::string_view hint) {
    std::string value = placeholder(typeOf(prop), false);
    if (hint.empty()) return fmt::format("# {}: {}", name, value);
    return fmt::format("# {}: {}    # {}", name, value, hint);
}

// Splits the properties in two: required fields become live YAML lines in one text, the others
// become commented lines for the caller to place. The loop runs over the properties, so a required
// name without a property definition produces no line.
std::pair<std::string, std::vector<std::string>> emitObject(const FlattenedObject& obj, int depth) {
    std::set<std::string> required(obj.required.begin(), obj.required.end());
    std::string requiredText;
    std::vector<std::string> optional;
    // nlohmann's object keeps its keys in byte order.
    for (const auto& [name, value] : obj.properties.items()) {
        // JSON Schema allows true or false in place of a property schema. Such a property is
        // passed on as nullptr and is printed without a hint.
        const json::Value* prop = value.is_object() ? &value : nullptr;
        std::string hint = schemaHint(prop);
        if (required.contains(name)) {
            std::string field = emitField(name, prop, depth);
            // Only top-level fields get their hint as a comment line above them; at greater depth
            // the field stands alone.
            if (depth == 0 && !hint.empty()) {
                requiredText += fmt::format("# {}\n{}\n", hint, field);
            } else {
                requiredText += field + "\n";
            }
        } else {
            optional.push_back(formatOptionalComment(name, prop, hint));
        }
    }
    return {requiredText, optional};
}

Result<std::string> schemaDerivedFromSchema(std::string_view kind, std::string_view schemaText) {
    auto schema = json::parse(schemaText);
    if (!schema) return fail(wrap(schema.error(), "parse schema"));
    // Points into the parsed schema, which therefore has to stay alive until emitObject has run.
    const json::Value* body = getProp(*schema, "properties.body");
    // A schema without properties.body is no error: the null value flattens to an empty object,
    // and the reference then says that there are no required fields.
    auto [requiredText, optional] = emitObject(flattenAllOf(body ? *body : json::Value()), 0);

    std::string out;
    out += fmt::format("# === {} body reference (kivo scaffold {}) ===\n", kind, kind);
    out += "# Files of every kind are created server-first via `kivo new <kind>`.\n";
    out += "# This output is documentation. Do not redirect it into a YAML file —\n";
    out += "# the hash will not match the server and `kivo push` will reject it.\n";
    out += "\n";
    out += "# ── Header (read-only — server assigns id on `new`) ──\n";
    out += fmt::format("id: 0\nkind: {}\nkivo: v2\ntenantId: 0\n", kind);
    out += "---\n";
    out += "# ── Body ──\n";
    out += requiredText.empty() ? "# (no required fields — all body keys are optional)\n" : requiredText;
    if (!optional.empty()) {
        out += "\n# Optional fields (uncomment to use):\n";
        for (const auto& line : optional) out += line + "\n";
    }
    return out;
}

Result<std::string> schemaDerivedScaffold(std::string_view kind) {
    auto kinds = lint::supportedKinds();
    // Checked before the schema is requested, so that a fragment subject without a curated
    // template gets a message that explains the refusal.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
        return fail(errorf("schema-derived fallback only works for real resource kinds, not scaffold subjects like {}",
                           text::quote(kind)));
    }
    auto schema = lint::SchemaJSON(kind);
    if (!schema) return fail(schema.error());
    return schemaDerivedFromSchema(kind, *schema);
}

Status emitSchemaDerived(std::string& out, std::string_view kind) {
    // This local hides the text namespace for the rest of the function, so its helpers cannot be
    // called below under their short name.
    auto text = schemaDerivedScaffold(kind);
    if (!text) return fail(text.error());
    // Appended after success only; on failure the caller's text is unchanged.
    out += *text;
    return {};
}

}  // namespace kivo::cli
