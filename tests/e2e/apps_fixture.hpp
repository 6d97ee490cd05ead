/*
 * Supplies the seed data and helpers that a GoogleTest end-to-end test inherits by deriving from
 * the fixture. A single JSON text goes through the constructor to FlowFixture, and the helpers
 * then inspect what a command printed or which URL it tried to open. The two handler helpers
 * communicate only through handler.log under tmp: makeHandler writes a script that creates it, and
 * handlerArgs polls for it and splits it into lines. So makeHandler has to run before the command
 * that opens a URL, and handlerArgs after it.
 */
#pragma once
// The fixture of the app, deck and presentation command tests: the flow
// fixture's logged-in HOME and workspace over a tenant made for them (apps
// that are clones, personal or published, tables on and off desks, rows to
// query, decks with failing chart elements, kiosk presentations), a
// stand-in URL handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "flow_fixture.hpp"

namespace kivo::e2e {

// Records refer to each other by id, so changing one id means following it through the text: app
// 9100 reads table 7001, clone 9110 points back through cloned_from, and deck 4001 names widgets
// by app id and guid. Some references dangle on purpose of the data's shape: w-quebrado uses
// 7001:produto, which table 7001 does not declare, w-sumiu matches no widget of app 9100, and the
// relationship of app 9150 leads to 7003, which has no record.
inline const char* appsSeed() {
    // The raw string leaves backslashes for the JSON parser, so sub\\vazio.pdf decodes to a name
    // with one backslash. Table 7101 lacks the custo and ano columns of 7001, both of which app
    // 9150 uses. Changing a row of app 9100 shifts its totals: valor sums to 476, of which 285 is
    // for 2025 (Centro 160, Norte 80, Sul 40, Leste 5) and 191 for 2024. Presentation 4503 keeps
    // its sqid while publicado is false, unlike 4502, which has neither field.
    return R"JSON({
  "token_ttl_seconds": 86400,
  "users": [{"id": 1, "email": "demo@talix.example", "password": "demo-password", "nome": "Demo",
             "otp": "", "tenants": [101]}],
  "tenants": [{
    "id": 101, "nome": "Apps",
    "resources": [
      {"header": {"kind": "table", "kivo": "v2", "id": 7001, "tenantId": 101}, "body": {"nome": "fato_vendas", "deskId": 801,
        "columns": {"id": {"label": "Pedido"}, "loja": {"label": "Loja"}, "valor": {"label": "Valor"},
                    "custo": {"label": "Custo"}, "ano": {"label": "ano"}}}},
      {"header": {"kind": "table", "kivo": "v2", "id": 7101, "tenantId": 101}, "body": {"nome": "fato_vendas_v2", "deskId": 801,
        "columns": {"id": {"label": "Pedido"}, "loja": {"label": "Loja"}, "valor": {"label": "Valor"}}}},
      {"header": {"kind": "table", "kivo": "v2", "id": 7002, "tenantId": 101}, "body": {"nome": "rascunho",
        "columns": {"x": {"label": "X"}}}},
      {"header": {"kind": "dw-desk", "kivo": "v2", "id": 801, "tenantId": 101}, "body": {"nome": "Data Desk", "type": "dw"}},
      {"header": {"kind": "bi-desk", "kivo": "v2", "id": 802, "tenantId": 101}, "body": {"nome": "Diretoria", "type": "bi"}},
      {"header": {"kind": "bi-desk", "kivo": "v2", "id": 803, "tenantId": 101}, "body": {"nome": "Lojas", "type": "bi"}},
      {"header": {"kind": "app", "kivo": "v2", "id": 9100, "tenantId": 101}, "body": {"nome": "Painel Comercial",
        "deskId": 802, "_state": "published", "version": 5,
        "config": {"tables": {"7001": {"tableId": 7001}}},
        "facts": [{"id": 1, "nome": "Faturamento", "primaryColumn": "7001:valor"}],
        "dashboards": [
          {"header": {"kind": "app-dashboard", "id": 9201, "appId": 9100}, "body": {"nome": "Visão geral", "widgets": [
            {"id": 1, "guid": "w-fat", "nome": "Faturamento", "type": "Kpi", "chart": {"fact": 1}},
            {"id": 2, "guid": "w-loja", "nome": "Vendas por loja", "type": "Barline", "title": "Lojas",
             "chart": {"dimension": "7001:loja", "measure": "7001:valor"}},
            {"id": 3, "guid": "w-pedidos", "nome": "Pedidos", "type": "Table", "chart": {"columns": ["7001:id", "7001:valor"]}},
            {"id": 5, "guid": "w-svelte", "nome": "Custom", "type": "Svelte"},
            {"id": 6, "guid": "w-quebrado", "nome": "Quebrado", "type": "Pie", "chart": {"dimension": "7001:produto"}}]}},
          {"header": {"kind": "app-dashboard", "id": 9202, "appId": 9100}, "body": {"nome": "Estoque", "widgets": []}}]}},
      {"header": {"kind": "app", "kivo": "v2", "id": 9110, "tenantId": 101}, "body": {"nome": "Painel Comercial v2",
        "cloned_from": 9100, "_state": "draft", "version": 1, "descricao": "nova versão",
        "config": {"tables": {"7001": {"tableId": 7001}}}, "dashboards": []}},
      {"header": {"kind": "app", "kivo": "v2", "id": 9120, "tenantId": 101}, "body": {"nome": "Pessoal",
        "config": {"tables": {"7001": {"tableId": 7001}}}, "dashboards": []}},
      {"header": {"kind": "app", "kivo": "v2", "id": 9130, "tenantId": 101}, "body": {"nome": "Antigo",
        "config": {"tables": {}}, "dashboards": []}},
      {"header": {"kind": "app", "kivo": "v2", "id": 9140, "tenantId": 101}, "body": {"nome": "Rascunho",
        "config": {"tables": {"7002": {"tableId": 7002}}}, "dashboards": []}},
      {"header": {"kind": "app", "kivo": "v2", "id": 9150, "tenantId": 101}, "body": {"nome": "Margens", "version": 2,
        "config": {"tables": {"7001": {"tableId": 7001}},
                   "relationships": [{"from_table_id": 7001, "to_table_id": 7003}]},
        "filtros": [{"column": "7001:ano"}],
        "dashboards": [
          {"header": {"kind": "app-dashboard", "id": 12, "appId": 9150}, "body": {"widgets": [
            {"id": 41, "guid": "w-margem", "nome": "Margem", "type": "Barline",
             "chart": {"dimension": "7001:loja", "measure": "7001:custo", "extra": "7001:valor"}}]}}]}},
      {"header": {"kind": "deck", "kivo": "v2", "id": 4001, "tenantId": 101}, "body": {"nome": "Resultados do mês",
        "slides": [
          {"id": "s1", "elements": [{"type": "text", "text": "Resultados"}]},
          {"id": "s2", "elements": [{"type": "talix-widget", "appId": 9100, "widgetGuid": "w-loja"}]},
          {"id": "s3", "elements": [{"type": "talix-widget", "appId": 9100, "widgetGuid": "w-sumiu"},
                                    {"type": "talix-widget", "appId": 9100}]}]}},
      {"header": {"kind": "deck", "kivo": "v2", "id": 4002, "tenantId": 101}, "body": {"nome": "Vazio",
        "slides": [{"id": "s1", "elements": []}]}},
      {"header": {"kind": "presentation", "kivo": "v2", "id": 4501, "tenantId": 101}, "body": {"nome": "TV da loja",
        "items": [], "sqid": "kTV1", "publicado": true}},
      {"header": {"kind": "presentation", "kivo": "v2", "id": 4502, "tenantId": 101}, "body": {"nome": "Nunca publicada",
        "items": []}},
      {"header": {"kind": "presentation", "kivo": "v2", "id": 4503, "tenantId": 101}, "body": {"nome": "Retirada",
        "items": [], "sqid": "kOff", "publicado": false}}
    ],
    "app_rows": {"9100": [
      {"id": 1, "loja": "Centro", "ano": 2024, "valor": 100},
      {"id": 2, "loja": "Centro", "ano": 2025, "valor": 150},
      {"id": 3, "loja": "Norte", "ano": 2025, "valor": 80},
      {"id": 4, "loja": "Sul", "ano": 2025, "valor": 40},
      {"id": 5, "loja": "Norte", "ano": 2024, "valor": 60},
      {"id": 6, "loja": "Sul", "ano": 2024, "valor": 30},
      {"id": 7, "loja": "Centro", "ano": 2025, "valor": 10},
      {"id": 8, "loja": "Leste", "ano": 2025, "valor": 5},
      {"id": 9, "loja": "Leste", "ano": 2024, "valor": 1, "nota": "devolvido"}]},
    "app_info_legacy": [9130],
    "export_names": {"app:9120": "reports/dash.png", "app:9130": "reports/..", "deck:4002": "sub\\vazio.pdf"},
    "open_urls": {"app:9120": "https://bi.example/a;b $(touch pwned) 'q' \"d\" `id` x",
                  "app:9130": "file:///etc/passwd"}
  }]
})JSON";
}

class AppsFixture : public FlowFixture {
protected:
    AppsFixture() : FlowFixture(appsSeed()) {}

    // The match is case-sensitive and by bytes, and an empty part is found in every text.
    bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    // Standard output decoded as JSON (a test failure when it is not JSON).
    json::Value jsonOut(const RunResult& r) {
        // EXPECT records the failure without leaving the function, so the optional is tested again
        // before it is dereferenced. After a failed parse the caller goes on with a default Value,
        // and the raw output appears in the failure message.
        auto v = json::parse(r.out);
        EXPECT_TRUE(v.has_value()) << r.out;
        return v ? *v : json::Value();
    }

    // A folder holding a stand-in URL handler named xdg-open that records
    // each argument on its own line (NUL-free) into handler.log.
    std::filesystem::path makeHandler() {
        // The folder is returned rather than the script, because a program looked up by name needs
        // the directory on its search path.
        std::filesystem::path bin = tmp.path() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::path log = tmp.path() / "handler.log";
        // The script writes to handler.log.tmp and renames it at the end, so once handler.log
        // exists it is already complete. Quoting "$@" keeps an argument with spaces on one line,
        // whereas an argument containing a newline would span several. The log path sits inside
        // single quotes in the script, so it must not contain one itself.
        writeFile(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
                                        ".tmp'\nmv '" + log.string() + ".tmp' '" + log.string() + "'\n");
        // The leading zero makes 0755 octal; without the execute bits the script could not be
        // launched by name.
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
        return bin;
    }
    // The lines the stand-in handler recorded, waiting for it to finish
    // (it runs detached); empty when it never ran.
    std::vector<std::string> handlerArgs(bool expectRun = true) {
        std::filesystem::path log = tmp.path() / "handler.log";
        // Polls every 50 ms for up to 200 rounds, about 10 seconds, and stops as soon as the log
        // appears. With expectRun false it does not wait at all and looks just once. The log is
        // not removed here, so after a second launch in the same folder the earlier log would end
        // the wait immediately.
        for (int i = 0; expectRun && i < 200 && !std::filesystem::exists(log); ++i) ::usleep(50000);
        std::vector<std::string> lines;
        // Reached without a log after a timeout or when no run was expected; the caller gets an
        // empty list, not a test failure.
        if (!std::filesystem::exists(log)) return lines;
        std::string text = readFile(log);
        size_t start = 0;
        while (start < text.size()) {
            // Relies on the newline that the script prints after each argument. For "a\nb\n", the
            // first pass finds 1, stores "a" and moves to 2; the second finds 3, stores "b" and
            // moves to 4, the size, which ends the loop. An empty argument is kept as an empty
            // string.
            size_t nl = text.find('\n', start);
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }
};

}  // namespace kivo::e2e
