#pragma once
// Pieces shared by the app, deck and presentation routes of the emulator:
// member access, the dashboards of an app, the query engine over an app's
// seeded rows, and the tiny rendered files of exports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store.hpp"

namespace talix::apps {

std::int64_t intOf(const Value* v);
std::int64_t intMember(const Value& obj, const char* key);
bool boolMember(const Value& obj, const char* key);

// The dashboards of an app body ({"header", "body"} items), in order.
std::vector<Value*> dashboards(Value& appBody);
// A dashboard's widgets list (null when none).
const Value* widgetsOf(const Value& dashboard);

// A query over an app's rows. Fields are "<column>:<AGG>"; filters
// {"column_id","op","value"}; ordering {"column_id","direction"}.
struct QueryResult {
    std::string sql;
    Value rows = Value::array();
    std::string error;  // a refusal of the query (unknown column, aggregation, operator)
};
QueryResult runQuery(const Value& rows, std::int64_t appID, const std::vector<std::string>& fields,
                     const Value& filters, const Value& orderBy, std::int64_t limit, bool sqlOnly);

// The fields a widget's chart reads ("<col>:<AGG>"), from its dimension,
// measure, columns or fact; empty when it has no data binding. tableID gets
// the table of its first column reference.
std::vector<std::string> widgetFields(const Value& appBody, const Value& widget, std::int64_t& tableID);

// The rendered files: a 1x1 PNG, a one-page PDF and an SVG naming the title.
std::string pngFile();
std::string pdfFile(const std::string& title);
std::string svgFile(const std::string& title);

// A file-name slug ("Painel Comercial" -> "painel-comercial").
std::string fileSlug(const std::string& name);

}  // namespace talix::apps
