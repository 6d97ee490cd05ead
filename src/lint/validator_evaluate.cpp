// Applies a compiled schema to an instance and builds the error tree.
//
// Within one schema the keywords are checked in a fixed order: a boolean
// schema; type (a mismatch ends the schema: nothing else is reported);
// const; enum; $ref; the keywords of the instance's type; then not, allOf,
// anyOf, oneOf and if/then/else. Object members are visited in key order.
#include <cmath>

#include "core/text.hpp"
#include "lint/schema_node.hpp"
#include "lint/validator.hpp"
#include "lint/validator_messages.hpp"

namespace kivo::lint::schema {

namespace {

using Errors = std::vector<ValidationError>;

// Accepts whole floats too: 3.0 passes and 3.5 fails. The finite test is needed because floor of
// an infinity equals itself and would pass.
bool isInteger(const json::Value& v) {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
}

// The types argument is a bit mask, so one shared bit is enough. TypeNumber accepts integers as
// well, while TypeInteger alone accepts 3.0 but not 3.5. What reaches the last line is taken to be
// an object.
bool typeMatches(const json::Value& v, unsigned types) {
    if (v.is_null()) return types & TypeNull;
    if (v.is_boolean()) return types & TypeBoolean;
    if (v.is_number()) return (types & TypeNumber) || ((types & TypeInteger) && isInteger(v));
    if (v.is_string()) return types & TypeString;
    if (v.is_array()) return types & TypeArray;
    return types & TypeObject;
}

// -1, 0 or 1; integers compare exactly, other numbers as long double. NaN
// is unordered (nullopt): it satisfies no bound.
std::optional<int> compareNumbers(const json::Value& a, const json::Value& b) {
    // Integers stay out of long double, which on some platforms is no wider than double: there
    // 9007199254740993 and 9007199254740992 would compare equal.
    if (a.is_number_integer() && b.is_number_integer()) {
        // Signed and unsigned 64-bit values: a negative one is below any unsigned one.
        bool ua = a.is_number_unsigned(), ub = b.is_number_unsigned();
        if (ua && ub) {
            auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (!ua && !ub) {
            auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        // With mixed signs the negative test must come before the cast. As an unsigned value -1
        // becomes 18446744073709551615 and would rank above the other side.
        if (ua) {
            auto y = b.get<std::int64_t>();
            if (y < 0) return 1;
            auto x = a.get<std::uint64_t>();
            auto yu = static_cast<std::uint64_t>(y);
            return x < yu ? -1 : (x > yu ? 1 : 0);
        }
        auto x = a.get<std::int64_t>();
        if (x < 0) return -1;
        auto xu = static_cast<std::uint64_t>(x), y = b.get<std::uint64_t>();
        return xu < y ? -1 : (xu > y ? 1 : 0);
    }
    // The unsigned test comes first because is_number_integer is true for unsigned values too, and
    // those above the int64_t maximum can't be read as signed.
    auto ld = [](const json::Value& v) -> long double {
        if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
        if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
        return static_cast<long double>(v.get<double>());
    };
    long double x = ld(a), y = ld(b);
    // NaN fails both comparisons below, so without this test it would come back as 0, meaning
    // equal.
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Two integers are tested exactly by remainder, and signs don't matter: -9 is a multiple of 3.
// Once a float is involved the quotient has to lie within 1e-9 of a whole number. A divisor of
// zero gives false on both paths.
bool isMultiple(const json::Value& v, const json::Value& m) {
    if (v.is_number_integer() && m.is_number_integer()) {
        auto magnitude = [](const json::Value& x) -> std::uint64_t {
            if (x.is_number_unsigned()) return x.get<std::uint64_t>();
            std::int64_t i = x.get<std::int64_t>();
            // The negation is done in unsigned arithmetic, since negating the lowest int64_t as a
            // signed value would overflow.
            return i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
        };
        std::uint64_t d = magnitude(m);
        return d != 0 && magnitude(v) % d == 0;
    }
    // Binary fractions make an exact test useless here: 0.3 / 0.1 comes out just under 3 and still
    // has to count. 0.35 / 0.1 is about 3.5, half a unit from a whole number, and fails.
    long double q = static_cast<long double>(v.get<double>()) / static_cast<long double>(m.get<double>());
    if (!std::isfinite(static_cast<double>(q))) return false;
    return std::fabs(q - std::round(q)) < 1e-9L;
}

// Walks schema and instance together by recursion. An empty error list is the sole sign of
// success, and not, anyOf, oneOf and if depend on that, so a check must never add an entry for a
// value that passes.
class Evaluator {
public:
    Errors eval(const Node* n, const json::Value& v);

private:
    // Member names and array indexes leading from the root to the value being checked. Errors copy
    // it when they are built, so it has to be right at that moment.
    std::vector<std::string> path_;

    ValidationError leaf(std::string keyword, std::string message) const {
        return ValidationError{std::move(keyword), path_, std::move(message), {}};
    }
    // A group has no message of its own; its causes carry the details. Callers pass a non-empty
    // list when a subschema failed, because a node without causes counts as a leaf in
    // collectLeaves.
    ValidationError group(std::string keyword, Errors causes) const {
        return ValidationError{std::move(keyword), path_, "", std::move(causes)};
    }
    // Used when moving down into a member or element. The token is pushed before eval so that
    // errors from below carry the longer path, and popped afterwards so that siblings start from
    // the parent's path. Schemas applied to the same value call eval directly.
    Errors at(std::string token, const Node* n, const json::Value& v) {
        path_.push_back(std::move(token));
        Errors e = eval(n, v);
        path_.pop_back();
        return e;
    }
    // Errors of members and elements join the parent's list flat, with no group around them; their
    // longer path tells where they belong.
    static void append(Errors& out, Errors more) {
        for (auto& e : more) out.push_back(std::move(e));
    }

    void object(const Node* n, const json::Value& v, Errors& out);
    void array(const Node* n, const json::Value& v, Errors& out);
    void string(const Node* n, const std::string& s, Errors& out);
    void number(const Node* n, const json::Value& v, Errors& out);
    void applicators(const Node* n, const json::Value& v, Errors& out);
};

// Expects a non-null node; callers test optional subschemas first. The path is the same on return
// as on entry.
Errors Evaluator::eval(const Node* n, const json::Value& v) {
    Errors out;
    if (n->boolean) {
        if (!*n->boolean) out.push_back(leaf("false", "false schema"));
        return out;
    }
    // A mask of 0 means that the schema doesn't restrict the type.
    if (n->types && !typeMatches(v, n->types)) {
        out.push_back(leaf("type", msg::type(v, n->types)));
        return out;
    }
    // A failed const or enum doesn't end the check, so one value can report both and further
    // errors as well.
    if (n->constValue && !(v == *n->constValue)) out.push_back(leaf("const", msg::constFailed(*n->constValue)));
    if (n->enumValues) {
        bool found = false;
        for (const auto& e : *n->enumValues) found = found || (v == e);
        if (!found) out.push_back(leaf("enum", msg::enumFailed(*n->enumValues)));
    }
    // The target's errors are wrapped in one group, and the keywords beside the reference are
    // still checked afterwards.
    if (n->ref) {
        Errors e = eval(n->ref, v);
        if (!e.empty()) out.push_back(group("$ref", std::move(e)));
    }
    // Keywords for another type are passed over without an error: minLength has no effect on a
    // number. Null and boolean values have no keywords of their own here.
    if (v.is_object()) object(n, v, out);
    else if (v.is_array()) array(n, v, out);
    else if (v.is_string()) string(n, v.get_ref<const std::string&>(), out);
    else if (v.is_number()) number(n, v, out);
    applicators(n, v, out);
    return out;
}

void Evaluator::object(const Node* n, const json::Value& v, Errors& out) {
    if (n->minProperties && v.size() < *n->minProperties)
        out.push_back(leaf("minProperties", msg::countBound("minProperties", v.size(), *n->minProperties)));
    if (n->maxProperties && v.size() > *n->maxProperties)
        out.push_back(leaf("maxProperties", msg::countBound("maxProperties", v.size(), *n->maxProperties)));
    // Absent names are gathered first, so two missing properties give one error that lists both,
    // in the schema's order.
    std::vector<std::string> missing;
    for (const auto& r : n->required)
        if (!v.contains(r)) missing.push_back(r);
    if (!missing.empty()) out.push_back(leaf("required", msg::required(missing)));
    // Applies only if the triggering property is present, with at most one error for each trigger.
    for (const auto& [prop, deps] : n->dependentRequired) {
        if (!v.contains(prop)) continue;
        std::vector<std::string> absent;
        for (const auto& d : deps)
            if (!v.contains(d)) absent.push_back(d);
        if (!absent.empty()) out.push_back(leaf("dependentRequired", msg::dependentRequired(absent, prop)));
    }
    // The dependent schema judges the whole object, not the triggering member's value, so the path
    // stays as it is.
    for (const auto& [prop, dep] : n->dependentSchemas) {
        if (!v.contains(prop)) continue;
        Errors e = eval(dep, v);
        if (!e.empty()) out.push_back(group("dependentSchemas", std::move(e)));
    }

    std::vector<std::string> additional;
    // An absent boolean doesn't equal false, so this is true only for a literal false schema. Such
    // members are then listed by name in a single error instead of a "false schema" error for
    // each.
    bool forbidAdditional = n->additionalProperties && n->additionalProperties->boolean == false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        bool evaluated = false;
        if (const Node* p = n->property(key)) {
            evaluated = true;
            append(out, at(key, p, *it));
        }
        // There is no early exit: a member is checked against its own property schema and also
        // against each pattern that matches its name. additionalProperties applies only if none of
        // these did.
        for (const auto& [re, p] : n->patternProperties) {
            if (!re.search(key)) continue;
            evaluated = true;
            append(out, at(key, p, *it));
        }
        if (evaluated || !n->additionalProperties) continue;
        if (forbidAdditional) additional.push_back(key);
        else append(out, at(key, n->additionalProperties, *it));
    }
    if (!additional.empty())
        out.push_back(leaf("additionalProperties", msg::additionalProperties(additional)));

    // The name itself is wrapped as a JSON string and evaluated. The resulting errors only decide
    // pass or fail; they are replaced by one leaf for the bad name, placed at the object's path.
    if (n->propertyNames) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!eval(n->propertyNames, json::Value(it.key())).empty())
                out.push_back(leaf("propertyNames", msg::propertyName(it.key())));
        }
    }
}

void Evaluator::array(const Node* n, const json::Value& v, Errors& out) {
    if (n->minItems && v.size() < *n->minItems)
        out.push_back(leaf("minItems", msg::countBound("minItems", v.size(), *n->minItems)));
    if (n->maxItems && v.size() > *n->maxItems)
        out.push_back(leaf("maxItems", msg::countBound("maxItems", v.size(), *n->maxItems)));
    // Compares pairs and stops at the first equal one, so [1,2,1,2] reports items 0 and 2 and
    // nothing about 1 and 3.
    if (n->uniqueItems) {
        bool done = false;
        for (size_t i = 0; i < v.size() && !done; ++i) {
            for (size_t j = i + 1; j < v.size() && !done; ++j) {
                if (v[i] == v[j]) {
                    out.push_back(leaf("uniqueItems", msg::uniqueItems(i, j)));
                    done = true;
                }
            }
        }
    }
    // With two prefixItems, elements 0 and 1 use those and later ones use items. A null items
    // leaves the rest unchecked, and an array shorter than the prefix is no error.
    for (size_t i = 0; i < v.size(); ++i) {
        const Node* s = i < n->prefixItems.size() ? n->prefixItems[i] : n->items;
        if (s) append(out, at(std::to_string(i), s, v[i]));
    }
}

void Evaluator::string(const Node* n, const std::string& s, Errors& out) {
    // The length comes from text::charCount, not from the byte size, and is worked out only if a
    // limit is set.
    if (n->minLength || n->maxLength) {
        size_t len = text::charCount(s);
        if (n->minLength && len < *n->minLength)
            out.push_back(leaf("minLength", msg::countBound("minLength", len, *n->minLength)));
        if (n->maxLength && len > *n->maxLength)
            out.push_back(leaf("maxLength", msg::countBound("maxLength", len, *n->maxLength)));
    }
    if (n->pattern && !n->pattern->search(s))
        out.push_back(leaf("pattern", msg::pattern(s, n->pattern->source())));
}

void Evaluator::number(const Node* n, const json::Value& v, Errors& out) {
    // Each bound names the comparisons that satisfy it.
    auto check = [&](const std::optional<json::Value>& bound, const char* keyword, bool below, bool equal,
                     bool above) {
        if (!bound) return;
        // For a minimum of 5 the value 5 gives 0 and passes through the equal flag;
        // exclusiveMinimum clears that flag and rejects it. An empty result, from NaN, fails
        // whichever bound is set.
        auto c = compareNumbers(v, *bound);
        bool ok = c && ((*c < 0 && below) || (*c == 0 && equal) || (*c > 0 && above));
        if (!ok) out.push_back(leaf(keyword, msg::bound(keyword, v, *bound)));
    };
    check(n->minimum, "minimum", false, true, true);
    check(n->maximum, "maximum", true, true, false);
    check(n->exclusiveMinimum, "exclusiveMinimum", false, false, true);
    check(n->exclusiveMaximum, "exclusiveMaximum", true, false, false);
    if (n->multipleOf && !isMultiple(v, *n->multipleOf))
        out.push_back(leaf("multipleOf", msg::multipleOf(v, *n->multipleOf)));
}

void Evaluator::applicators(const Node* n, const json::Value& v, Errors& out) {
    // Here an empty result is the failure. If the subschema does report errors, they are dropped.
    if (n->notSchema && eval(n->notSchema, v).empty()) out.push_back(leaf("not", "'not' failed"));
    // Runs through all branches, so the error holds one unnamed group for each failing branch.
    if (!n->allOf.empty()) {
        Errors failed;
        for (const Node* s : n->allOf) {
            Errors e = eval(s, v);
            if (!e.empty()) failed.push_back(group("", std::move(e)));
        }
        if (!failed.empty()) out.push_back(group("allOf", std::move(failed)));
    }
    // The first match ends the search and discards the failures collected so far; they are
    // reported only if no branch fits.
    if (!n->anyOf.empty()) {
        Errors failed;
        bool matched = false;
        for (const Node* s : n->anyOf) {
            Errors e = eval(s, v);
            if (e.empty()) {
                matched = true;
                break;
            }
            failed.push_back(group("", std::move(e)));
        }
        if (!matched) out.push_back(group("anyOf", std::move(failed)));
    }
    if (!n->oneOf.empty()) {
        Errors failed;
        std::vector<size_t> matched;
        // Stops at the second match, which already settles the outcome. If branches 0 and 2 of
        // four match, branch 3 isn't evaluated and the message names 0 and 2.
        for (size_t i = 0; i < n->oneOf.size() && matched.size() < 2; ++i) {
            Errors e = eval(n->oneOf[i], v);
            if (e.empty()) matched.push_back(i);
            else failed.push_back(group("", std::move(e)));
        }
        if (matched.empty()) out.push_back(group("oneOf", std::move(failed)));
        else if (matched.size() == 2) out.push_back(leaf("oneOf", msg::oneOfMultiple(matched[0], matched[1])));
    }
    // Errors of the condition only choose the branch and are never reported. A missing branch
    // accepts the value.
    if (n->ifSchema) {
        bool cond = eval(n->ifSchema, v).empty();
        const Node* branch = cond ? n->thenSchema : n->elseSchema;
        if (branch) {
            Errors e = eval(branch, v);
            if (!e.empty()) out.push_back(group(cond ? "then" : "else", std::move(e)));
        }
    }
}

}  // namespace

// Gathers the nodes without causes, depth first and in report order. The pointers refer into this
// tree, so they hold only while it lives unchanged.
void ValidationError::collectLeaves(std::vector<const ValidationError*>& out) const {
    if (causes.empty()) {
        out.push_back(this);
        return;
    }
    for (const auto& c : causes) c.collectLeaves(out);
}

// A new Evaluator for each call starts with an empty path. No value means that the instance is
// valid.
std::optional<ValidationError> CompiledSchema::validate(const json::Value& instance) const {
    Evaluator ev;
    auto errors = ev.eval(root_, instance);
    if (errors.empty()) return std::nullopt;
    // A lone error becomes the root itself; two or more are put under a root with no keyword, path
    // or message.
    if (errors.size() == 1) return std::move(errors[0]);
    return ValidationError{"", {}, "", std::move(errors)};
}

}  // namespace kivo::lint::schema
