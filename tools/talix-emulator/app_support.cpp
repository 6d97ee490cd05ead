// The query engine over seeded rows, widget bindings and rendered files.
#include "app_support.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace talix::apps {

using kivo::json::member;
using kivo::json::stringMember;

// Answers dashboard queries from seeded JSON rows without a database, and renders small export
// files. widgetFields turns a chart's references into "column:AGG" specs, the form runQuery
// parses. runQuery checks specs, filters and ordering against the columns found in the rows,
// writes the matching SQL text, then filters, groups, aggregates, sorts and cuts the rows itself.
// rowMatches and aggregate do the per-row and per-group work and rely on operators and
// aggregations having been checked first. Nothing here is shared between calls except constant
// tables; the lenient readers at the top turn missing or mistyped values into 0 or false.
std::int64_t intOf(const Value* v) {
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    // The cast drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (v->is_number_float()) return static_cast<std::int64_t>(v->get<double>());
    // Text that does not parse gives 0, so a caller cannot tell a bad value from a real zero.
    if (v->is_string()) return kivo::text::parseInt64(v->get<std::string>()).value_or(0);
    return 0;
}

std::int64_t intMember(const Value& obj, const char* key) { return obj.is_object() ? intOf(member(obj, key)) : 0; }

// Just a JSON true counts: the text "true" or the number 1 reads as false.
bool boolMember(const Value& obj, const char* key) {
    const Value* v = obj.is_object() ? member(obj, key) : nullptr;
    return v && v->is_boolean() && v->get<bool>();
}

// The pointers lead into appBody itself, so callers can edit a dashboard in place; they go stale
// once the dashboards array grows, shrinks or is replaced.
std::vector<Value*> dashboards(Value& appBody) {
    std::vector<Value*> out;
    if (!appBody.is_object() || !appBody.contains("dashboards") || !appBody["dashboards"].is_array()) return out;
    for (auto& d : appBody["dashboards"]) {
        // Items that are not objects are skipped, so a position in the result can differ from the
        // position in the stored array.
        if (d.is_object()) out.push_back(&d);
    }
    return out;
}

// The list sits under the dashboard's "body" and is returned as a pointer into it; a "widgets"
// member that is not an array counts as no list.
const Value* widgetsOf(const Value& dashboard) {
    const Value* body = member(dashboard, "body");
    const Value* w = body ? member(*body, "widgets") : nullptr;
    return w && w->is_array() ? w : nullptr;
}

namespace {

bool isNumber(const Value& v) { return v.is_number(); }

// Strings come back without JSON quotes, so they compare directly with filter values; null becomes
// the empty text, and other values use their JSON form.
std::string cellText(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return kivo::json::write(v);
}

// SQL LIKE: % any run, _ one character.
bool likeMatch(const std::string& s, const std::string& p, size_t i = 0, size_t j = 0) {
    // The pattern is used up, so it matches just when the text is used up too; there is no
    // implicit prefix match.
    if (j == p.size()) return i == s.size();
    if (p[j] == '%') {
        // The wildcard tries each possible run length, including zero and the whole rest. With
        // "abc" against "a%c", the run "" fails at b, then the run "b" lets c match c and both
        // end.
        for (size_t k = i; k <= s.size(); ++k) {
            if (likeMatch(s, p, k, j + 1)) return true;
        }
        return false;
    }
    if (i == s.size()) return false;
    // Comparison is per byte and case-sensitive, so an underscore stands for one byte, not one
    // multi-byte character.
    return (p[j] == '_' || p[j] == s[i]) && likeMatch(s, p, i + 1, j + 1);
}

// -1, 0, 1: numerically when both read as numbers, else as texts.
int compareCell(const Value& cell, const std::string& value) {
    // The cell must be a JSON number to compare numerically. The number 10 is above "9", but the
    // text cell "10" is below "9" because texts compare character by character.
    if (isNumber(cell)) {
        char* end = nullptr;
        double want = std::strtod(value.c_str(), &end);
        // strtod must consume the whole value: "12abc" stops early and falls through to the text
        // comparison, as does an empty value.
        if (end && *end == '\0' && !value.empty()) {
            double have = cell.get<double>();
            return have < want ? -1 : have > want ? 1 : 0;
        }
    }
    std::string have = cellText(cell);
    return have < value ? -1 : have > value ? 1 : 0;
}

// Quotes a literal for the SQL text by doubling inner single quotes: O'Neil becomes 'O''Neil'. Row
// matching uses the raw value instead.
std::string sqlValue(const std::string& v) {
    std::string out = "'";
    for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// This table is also the list of accepted filter operators: runQuery refuses an operator absent
// here. A new entry needs its own branch in rowMatches, or it would be treated as lte.
const std::map<std::string, std::string>& opSQL() {
    static const std::map<std::string, std::string> ops{{"eq", "="}, {"neq", "<>"}, {"gt", ">"},
                                                        {"lt", "<"}, {"gte", ">="}, {"lte", "<="},
                                                        {"like", "LIKE"}, {"in", "IN"}};
    return ops;
}

bool rowMatches(const Value& row, const std::string& col, const std::string& op, const std::string& value) {
    const Value* cell = member(row, col);
    // A row that lacks the column is treated as holding null, which compares as the empty text.
    Value c = cell ? *cell : Value();
    if (op == "like") return likeMatch(cellText(c), value);
    if (op == "in") {
        // A pipe anywhere in the value makes it the separator, otherwise the colon is. So "a:b"
        // lists a and b, while "a:b|c" lists a:b and c, which lets items contain colons.
        for (const auto& item : kivo::text::split(value, value.find('|') != std::string::npos ? '|' : ':')) {
            if (compareCell(c, item) == 0) return true;
        }
        return false;
    }
    int cmp = compareCell(c, value);
    if (op == "eq") return cmp == 0;
    if (op == "neq") return cmp != 0;
    if (op == "gt") return cmp > 0;
    if (op == "lt") return cmp < 0;
    if (op == "gte") return cmp >= 0;
    return cmp <= 0;  // lte
}

struct QueryField {
    std::string column, agg, key;
};

// Reduces one group's cells to a single value. Cells can be null pointers, for rows without the
// column; outside COUNT these and non-numeric cells are skipped.
Value aggregate(const std::string& agg, const std::vector<const Value*>& cells) {
    if (agg == "COUNT") return static_cast<std::int64_t>(cells.size());
    bool integral = true;
    std::vector<double> nums;
    for (const Value* c : cells) {
        if (!c || !c->is_number()) continue;
        // A single fractional cell makes the SUM, MIN or MAX a floating-point result.
        if (!c->is_number_integer()) integral = false;
        nums.push_back(c->get<double>());
    }
    // With no numeric cell there is nothing to reduce, so the result is null rather than 0; this
    // also keeps AVG from dividing by zero and min_element from an empty range.
    if (nums.empty()) return nullptr;
    double out = 0;
    if (agg == "SUM" || agg == "AVG") {
        for (double n : nums) out += n;
        // An average leaves before the integer conversion below, so 1 and 2 give 1.5 and not a
        // rounded value.
        if (agg == "AVG") return out / static_cast<double>(nums.size());
    } else if (agg == "MIN") {
        out = *std::min_element(nums.begin(), nums.end());
    } else {
        out = *std::max_element(nums.begin(), nums.end());
    }
    // The work is done in doubles; whole-number input is turned back into an integer so that 1 and
    // 2 sum to 3 and not 3.0.
    if (integral) return static_cast<std::int64_t>(std::llround(out));
    return out;
}

}  // namespace

QueryResult runQuery(const Value& rows, std::int64_t appID, const std::vector<std::string>& fieldSpecs,
                     const Value& filters, const Value& orderBy, std::int64_t limit, bool sqlOnly) {
    QueryResult out;
    // The known columns are the union of the keys of the row objects, so a column present in one
    // row is enough. With no rows, the set is empty and any field spec is refused as unknown.
    std::set<std::string> columns;
    if (rows.is_array()) {
        for (const auto& r : rows) {
            if (!r.is_object()) continue;
            for (const auto& [k, v] : r.items()) columns.insert(k);
        }
    }
    if (fieldSpecs.empty()) {
        out.error = "fields is required";
        return out;
    }
    static const std::set<std::string> aggs{"SUM", "COUNT", "AVG", "MIN", "MAX", "AGP"};
    std::vector<QueryField> fields;
    for (const auto& spec : fieldSpecs) {
        // The split is at the last colon, so a column name may itself contain colons: "a:b:SUM" is
        // column a:b with SUM.
        size_t colon = spec.rfind(':');
        if (colon == std::string::npos) {
            out.error = "field " + spec + " is not <col_id>:<AGG>";
            return out;
        }
        QueryField f{spec.substr(0, colon), spec.substr(colon + 1), ""};
        if (!aggs.contains(f.agg)) {
            out.error = "unknown aggregation " + f.agg + " in " + spec;
            return out;
        }
        if (!columns.contains(f.column)) {
            out.error = "unknown column " + f.column;
            return out;
        }
        // The key names the result member and the SQL alias: valor with SUM becomes sum_valor,
        // while a grouping field (AGP) keeps its plain column name.
        f.key = f.agg == "AGP" ? f.column : kivo::text::toLowerASCII(f.agg) + "_" + f.column;
        fields.push_back(f);
    }
    std::vector<std::string> where;
    // Each accepted filter is stored twice, as SQL text in where and as raw parts in conds, so the
    // reported SQL and the row filter come from the same input.
    std::vector<std::tuple<std::string, std::string, std::string>> conds;
    if (filters.is_array()) {
        for (const auto& fl : filters) {
            std::string col = stringMember(fl, "column_id"), op = stringMember(fl, "op"), value = stringMember(fl, "value");
            if (!opSQL().contains(op)) {
                out.error = "unknown filter operator " + op;
                return out;
            }
            if (!columns.contains(col)) {
                out.error = "unknown column " + col;
                return out;
            }
            where.push_back(col + " " + opSQL().at(op) + " " + (op == "in" ? "(" + sqlValue(value) + ")" : sqlValue(value)));
            conds.emplace_back(col, op, value);
        }
    }
    std::vector<std::pair<std::string, bool>> order;  // key, descending
    std::vector<std::string> orderSQL;
    if (orderBy.is_array()) {
        for (const auto& o : orderBy) {
            std::string col = stringMember(o, "column_id"), dir = stringMember(o, "direction");
            if (dir != "ASC" && dir != "DESC") {
                out.error = "invalid direction " + dir;
                return out;
            }
            // Ordering names a column but sorts by a result key, so the column must be among the
            // fields. If it appears more than once, the first field wins: with valor:SUM before
            // valor:MAX, the sort uses sum_valor.
            auto it = std::find_if(fields.begin(), fields.end(), [&](const QueryField& f) { return f.column == col; });
            if (it == fields.end()) {
                out.error = "order-by column " + col + " is not among the fields";
                return out;
            }
            order.emplace_back(it->key, dir == "DESC");
            orderSQL.push_back(it->key + " " + dir);
        }
    }
    // Zero or negative means the default of 500, and larger requests are capped: 9000 becomes
    // 5000.
    if (limit <= 0) limit = 500;
    limit = std::min<std::int64_t>(limit, 5000);

    // AGP fields go to both the select list and the grouping; the other aggregations are just
    // selected.
    std::vector<std::string> select, group;
    for (const auto& f : fields) {
        if (f.agg == "AGP") {
            select.push_back(f.column);
            group.push_back(f.column);
        } else {
            select.push_back(f.agg + "(" + f.column + ") AS " + f.key);
        }
    }
    out.sql = "SELECT " + kivo::text::join(select, ", ") + "\nFROM app_" + std::to_string(appID) + "_dataset";
    if (!where.empty()) out.sql += "\nWHERE " + kivo::text::join(where, " AND ");
    if (!group.empty()) out.sql += "\nGROUP BY " + kivo::text::join(group, ", ");
    if (!orderSQL.empty()) out.sql += "\nORDER BY " + kivo::text::join(orderSQL, ", ");
    out.sql += "\nLIMIT " + std::to_string(limit);
    // Leaves after validation, so an SQL-only request still reports unknown columns and operators,
    // but its row list stays empty.
    if (sqlOnly) return out;

    // Groups in the order their first row appears.
    std::vector<std::string> groupOrder;
    std::map<std::string, std::vector<const Value*>> groups;
    // Rows that are not an array do not get this far: they yield no columns, so the first field
    // spec has already been refused.
    for (const auto& r : rows) {
        if (!r.is_object()) continue;
        bool keep = true;
        for (const auto& [col, op, value] : conds) keep = keep && rowMatches(r, col, op, value);
        if (!keep) continue;
        // Without AGP fields the key stays empty and the kept rows form one group.
        std::string key;
        for (const auto& g : group) {
            const Value* c = member(r, g);
            // Writing cells as JSON keeps the text "1" apart from the number 1, and the separator
            // keeps neighbouring cells from running together. A missing cell falls into the null
            // group.
            key += (c ? kivo::json::write(*c) : "null") + "\x1f";
        }
        if (!groups.contains(key)) groupOrder.push_back(key);
        // The group holds pointers into rows, which stays unchanged for the whole call, so no row
        // is copied.
        groups[key].push_back(&r);
    }
    std::vector<Value> result;
    for (const auto& key : groupOrder) {
        const auto& members = groups[key];
        Value row = Value::object();
        for (const auto& f : fields) {
            if (f.agg == "AGP") {
                // Any member would do, since the group shares these values; front() is valid
                // because a group is created together with its first row.
                const Value* c = member(*members.front(), f.column);
                row[f.key] = c ? *c : Value();
                continue;
            }
            std::vector<const Value*> cells;
            for (const Value* m : members) cells.push_back(member(*m, f.column));
            row[f.key] = aggregate(f.agg, cells);
        }
        result.push_back(row);
    }
    if (!order.empty()) {
        // The sort is stable, so groups equal on the listed keys keep the order of their first
        // rows.
        std::stable_sort(result.begin(), result.end(), [&](const Value& a, const Value& b) {
            for (const auto& [key, desc] : order) {
                const Value& x = a[key];
                const Value& y = b[key];
                // Equal values move on to the next key. This also makes the negation below correct
                // for descending order, as a tie must not count as less in either direction.
                if (x == y) continue;
                bool less = x < y;
                return desc ? !less : less;
            }
            return false;
        });
    }
    // The cut comes after the sort, so the limit keeps the first rows of the requested order.
    if (static_cast<std::int64_t>(result.size()) > limit) result.resize(static_cast<size_t>(limit));
    for (auto& r : result) out.rows.push_back(std::move(r));
    return out;
}

// References have the form "table:column". With dimension "12:regiao" and measure "12:valor" the
// result is regiao:AGP and valor:SUM, and tableID is 12.
std::vector<std::string> widgetFields(const Value& appBody, const Value& widget, std::int64_t& tableID) {
    std::vector<std::string> fields;
    tableID = 0;
    const Value* chart = member(widget, "chart");
    if (!chart || !chart->is_object()) return fields;
    auto add = [&](const std::string& ref, const char* agg) {
        // The split is at the first colon, so the rest of the reference, further colons included,
        // stays the column name. A reference without a colon is ignored.
        size_t colon = ref.find(':');
        if (colon == std::string::npos) return;
        // A table number is taken until one is nonzero; later references to other tables still add
        // their fields but do not change tableID.
        if (tableID == 0) tableID = kivo::text::parseInt64(ref.substr(0, colon)).value_or(0);
        fields.push_back(ref.substr(colon + 1) + ":" + agg);
    };
    if (auto d = stringMember(*chart, "dimension"); !d.empty()) add(d, "AGP");
    if (auto m = stringMember(*chart, "measure"); !m.empty()) add(m, "SUM");
    if (const Value* cols = member(*chart, "columns"); cols && cols->is_array()) {
        for (const auto& c : *cols) {
            if (c.is_string()) add(c.get<std::string>(), "AGP");
        }
    }
    // A fact is bound by id: the chart holds the id and the app's facts list supplies the column,
    // which is then summed.
    if (const Value* fact = member(*chart, "fact")) {
        const Value* facts = member(appBody, "facts");
        if (facts && facts->is_array()) {
            for (const auto& f : *facts) {
                if (intMember(f, "id") == intOf(fact)) add(stringMember(f, "primaryColumn"), "SUM");
            }
        }
    }
    return fields;
}

std::string pngFile() {
    // The decode result is dereferenced without a check, so a replacement literal must be valid
    // base64.
    return *kivo::base64::decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
}

// Builds the document by hand: five numbered objects, then a table of their byte offsets. Objects
// refer to one another by position in the list, so reordering them means changing the "n 0 R"
// references too.
std::string pdfFile(const std::string& title) {
    std::string safe;
    for (char c : title) {
        // Parentheses delimit a PDF string and the backslash escapes, so these three need a
        // backslash before them.
        if (c == '(' || c == ')' || c == '\\') safe += '\\';
        safe += c;
    }
    std::string content = "BT /F1 12 Tf 20 50 Td (" + safe + ") Tj ET";
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it marks the object's first byte.
        // The header line is 9 bytes long, so object 1 is listed at 0000000009.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A cross-reference entry must be exactly 20 bytes, which is why the number is padded to ten
    // digits and a space stands before the newline.
    for (size_t off : offsets) out += fmt::format("{:010d} 00000 n \n", off);
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string svgFile(const std::string& title) {
    std::string safe;
    for (char c : title) {
        // The title ends up as element text, where these characters would be read as markup;
        // quotes need no escaping there.
        if (c == '<') safe += "&lt;";
        else if (c == '>') safe += "&gt;";
        else if (c == '&') safe += "&amp;";
        else safe += c;
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"100\" viewBox=\"0 0 300 100\">"
           "<rect width=\"300\" height=\"100\" fill=\"#ffffff\"/><text x=\"20\" y=\"55\">" +
           safe + "</text></svg>\n";
}

std::string fileSlug(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            out += static_cast<char>(std::tolower(c));
        } else if (!out.empty() && out.back() != '-') {
            // A run of other characters yields one dash and none at the start: "Q1 -- Sales!"
            // becomes q1-sales once the trailing dash is dropped.
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // A name without usable characters still gets a file name.
    return out.empty() ? "export" : out;
}

}  // namespace talix::apps
