// The bundled demo tenant: a small retail BI tenant with flows, warehouse
// tables, an app with dashboards, credentials, a schedule, an agent, desks,
// a deck, a kiosk presentation and tenant variables.
#include "store.hpp"

namespace talix {

// Supplies the demo data as one JSON text built into the program, so no file has to be read. It
// holds users, then tenants, each with a list of resources and its variables. Resources carry a
// header (kind, id, tenant) and a body, and refer to one another only by id, so an id changed in
// one place must be changed wherever it is used. Flow 48241, for example, writes TableID 7001,
// table 7001 names it as originFlowId, app 9100 lists 7001, and schedule 5001 runs the flow. The
// pointer refers to a string literal and stays valid for the whole run; callers must not free it.
const char* demoSeed() {
    // The JSON delimiter is needed because the text itself holds a parenthesis followed by a
    // quote, in the ticket_medio expression ending in COUNT(id); a plain raw string would end
    // there. Everything up to the closing delimiter is data, so a C++ comment placed inside would
    // become part of the JSON and break it. Links that are easy to miss: app tables repeat the id
    // as both key and tableId, slide s2 finds its widget by the guid w-vendas-loja in dashboard
    // 9201, and presentation 4501 shows that dashboard and deck 4001. Desk 801 is a dw-desk and
    // 802 a bi-desk, a difference publishing depends on.
    return R"JSON({
  "token_ttl_seconds": 3600,
  "users": [
    {"id": 1, "email": "demo@talix.example", "password": "demo-password", "nome": "Demo User",
     "otp": "", "mfa_method": "", "tenants": [101, 202]},
    {"id": 2, "email": "ana@talix.example", "password": "ana-password", "nome": "Ana Souza",
     "otp": "246810", "mfa_method": "email", "tenants": [101]}
  ],
  "tenants": [
    {
      "id": 101,
      "nome": "Varejo Demo",
      "partial_kinds": ["deck", "presentation"],
      "resources": [
        {"header": {"kind": "flow", "kivo": "v2", "id": 48241, "tenantId": 101},
         "body": {"nome": "Vendas diárias", "load_type": "Incremental", "load_type_column": "updated_at",
                  "tokenId": 61, "deskId": 801, "_state": "published", "version": 7, "tags": ["vendas"],
                  "criado_em": "2025-03-02T10:15:00Z", "criado_por": 1,
                  "nodes": {
                    "Connections": [{"from": "src_pedidos", "to": "calc_margem"}, {"from": "calc_margem", "to": "dw_vendas"}],
                    "Processors": [
                      {"internalId": "src_pedidos", "kind": "SqlQuery", "description": "Pedidos do ERP",
                       "options": {"CredentialID": 3001, "Query": "SELECT id, loja_id, produto_id, valor, custo, updated_at FROM pedidos"},
                       "x": 80, "y": 120},
                      {"internalId": "calc_margem", "kind": "Formula", "description": "Margem bruta",
                       "inputs": ["src_pedidos"], "options": {"Expression": "valor - custo", "Target": "margem"},
                       "x": 320, "y": 120},
                      {"internalId": "dw_vendas", "kind": "InsertDatawarehouse", "description": "Grava fato_vendas",
                       "inputs": ["calc_margem"], "options": {"TableID": 7001}, "x": 560, "y": 120}
                    ]}}},
        {"header": {"kind": "flow", "kivo": "v2", "id": 48242, "tenantId": 101},
         "body": {"nome": "Estoque histórico", "load_type": "Temporal", "load_type_column": "data",
                  "tokenId": 61, "deskId": 801,
                  "_state": "draft", "version": 3,
                  "nodes": {
                    "Connections": [{"from": "src_estoque", "to": "dw_estoque"}],
                    "Processors": [
                      {"internalId": "src_estoque", "kind": "SqlQuery", "description": "Posição de estoque",
                       "options": {"CredentialID": 3001, "Query": "SELECT * FROM estoque WHERE data BETWEEN '{StartDate}' AND '{EndDate}'"}},
                      {"internalId": "dw_estoque", "kind": "InsertDatawarehouse", "inputs": ["src_estoque"],
                       "options": {"TableID": 7002, "TemporalColumn": "data"}}
                    ]}}},
        {"header": {"kind": "flow", "kivo": "v2", "id": 48243, "tenantId": 101},
         "body": {"nome": "Cadastro de clientes", "load_type": "Total", "tokenId": 61, "_state": "published", "version": 12,
                  "nodes": {
                    "Connections": [{"from": "api_clientes", "to": "dw_clientes"}],
                    "Processors": [
                      {"internalId": "api_clientes", "kind": "HttpRequest", "description": "CRM",
                       "options": {"CredentialID": 3002, "Path": "/v1/customers"}},
                      {"internalId": "dw_clientes", "kind": "InsertDatawarehouse", "inputs": ["api_clientes"],
                       "options": {"TableID": 7003}}
                    ]}}},
        {"header": {"kind": "table", "kivo": "v2", "id": 7001, "tenantId": 101},
         "body": {"nome": "fato_vendas", "table_type": "table", "key_type": "unique", "key_columns": ["id"],
                  "partition_column": "data_venda", "originFlowId": 48241, "deskId": 801, "_state": "published",
                  "columns": {
                    "id": {"label": "Pedido", "mask": null, "human_description": "Número do pedido"},
                    "loja_id": {"label": "Loja", "mask": null},
                    "produto_id": {"label": "Produto", "mask": null},
                    "valor": {"label": "Valor", "mask": "currency"},
                    "margem": {"label": "Margem", "mask": "currency"},
                    "data_venda": {"label": "Data da venda", "mask": "date"}},
                  "expressions": [
                    {"column_name": "ticket_medio", "label": "Ticket médio", "column_type": "expression",
                     "data_type": "Number", "display_order": 6, "expression": "SUM(valor) / COUNT(id)"}]}},
        {"header": {"kind": "table", "kivo": "v2", "id": 7002, "tenantId": 101},
         "body": {"nome": "fato_estoque", "table_type": "table", "key_type": "duplicate", "key_columns": [],
                  "partition_column": "data", "originFlowId": 48242,
                  "columns": {"data": {"label": "Data", "mask": "date"}, "produto_id": {"label": "Produto", "mask": null},
                              "quantidade": {"label": "Quantidade", "mask": "integer"}}}},
        {"header": {"kind": "table", "kivo": "v2", "id": 7003, "tenantId": 101},
         "body": {"nome": "dim_cliente", "table_type": "table", "key_type": "unique", "key_columns": ["cliente_id"],
                  "partition_column": null, "originFlowId": 48243,
                  "columns": {"cliente_id": {"label": "Cliente", "mask": null}, "nome": {"label": "Nome", "mask": null},
                              "cidade": {"label": "Cidade", "mask": null}}}},
        {"header": {"kind": "app", "kivo": "v2", "id": 9100, "tenantId": 101},
         "body": {"nome": "Painel Comercial", "descricao": "Vendas, margem e estoque por loja", "color": "#1f6feb",
                  "icon": "chart-bar", "deskId": 802, "_state": "published", "version": 5, "tags": ["comercial"],
                  "config": {"tables": {"7001": {"tableId": 7001, "tipo": null, "nome_visualizacao": "Vendas"},
                                        "7003": {"tableId": 7003, "tipo": "dimension", "nome_visualizacao": "Clientes"}},
                             "relationships": [{"from_table_id": 7001, "to_table_id": 7003,
                                                "from_column": "cliente_id", "to_column": "cliente_id",
                                                "relationshipType": "MANY_TO_ONE"}],
                             "show_last_loadedat": true},
                  "facts": [{"id": 1, "nome": "Faturamento", "primaryColumn": "7001:valor", "dateColumnId": 6,
                             "meta": 1500000, "defaultDatePeriod": "CurrentMonth",
                             "apresentacao": {"formato": "currency", "direcao": "up_good"}}],
                  "dashboards": [
                    {"header": {"kind": "app-dashboard", "kivo": "v2", "id": 9201, "tenantId": 101, "appId": 9100},
                     "body": {"nome": "Visão geral", "ordem": 0, "widget_columns": 12,
                              "widgets": [
                                {"id": 1, "guid": "w-faturamento", "nome": "Faturamento", "type": "Kpi", "x": 0, "y": 0, "w": 3, "h": 2,
                                 "chart": {"fact": 1}},
                                {"id": 2, "guid": "w-vendas-loja", "nome": "Vendas por loja", "type": "Barline", "x": 3, "y": 0, "w": 9, "h": 4,
                                 "chart": {"dimension": "7001:loja_id", "measure": "7001:valor"}},
                                {"id": 3, "guid": "w-top-clientes", "nome": "Top clientes", "type": "Table", "x": 0, "y": 4, "w": 12, "h": 5,
                                 "chart": {"columns": ["7003:nome", "7001:valor"]}}]}},
                    {"header": {"kind": "app-dashboard", "kivo": "v2", "id": 9202, "tenantId": 101, "appId": 9100},
                     "body": {"nome": "Estoque", "ordem": 1,
                              "widgets": [
                                {"id": 4, "guid": "w-estoque", "nome": "Estoque por produto", "type": "Pie", "x": 0, "y": 0, "w": 6, "h": 4}]}}]}},
        {"header": {"kind": "credential", "kivo": "v2", "id": 3001, "tenantId": 101},
         "body": {"nome": "ERP Postgres", "type": "postgresql",
                  "config": {"host": "erp.interno.example", "port": 5432, "database": "erp", "username": "bi_reader"}}},
        {"header": {"kind": "credential", "kivo": "v2", "id": 3002, "tenantId": 101},
         "body": {"nome": "CRM API", "type": "http", "config": {"host": "crm.example", "base_path": "/api"}}},
        {"header": {"kind": "schedule", "kivo": "v2", "id": 5001, "tenantId": 101},
         "body": {"nome": "Carga noturna", "ativo": true, "timezone": "America/Sao_Paulo", "parallel_lane": false,
                  "flows": [{"flow_etl_id": 48243, "context": "Total"}, {"flow_etl_id": 48241, "context": "Incremental"},
                            {"flow_etl_id": 48242, "context": "Temporal:Days:7"}],
                  "triggers": [{"type": "Day", "start_when": "02:30"}]}},
        {"header": {"kind": "agent", "kivo": "v2", "id": 61, "tenantId": 101},
         "body": {"nome": "agente-matriz", "description": "Servidor da matriz",
                  "config": {"max_parallel_flows": 4, "timeout_seconds": 3600, "log_level": "info"}}},
        {"header": {"kind": "dw-desk", "kivo": "v2", "id": 801, "tenantId": 101},
         "body": {"nome": "Data Desk Comercial", "descricao": "Tabelas da área comercial", "type": "dw"}},
        {"header": {"kind": "bi-desk", "kivo": "v2", "id": 802, "tenantId": 101},
         "body": {"nome": "Mesa Diretoria", "descricao": "Painéis da diretoria", "type": "bi"}},
        {"header": {"kind": "deck", "kivo": "v2", "id": 4001, "tenantId": 101},
         "body": {"nome": "Resultados do mês", "version": 2,
                  "slides": [
                    {"id": "s1", "elements": [{"type": "text", "text": "Resultados de vendas"}]},
                    {"id": "s2", "elements": [{"type": "talix-widget", "appId": 9100, "widgetGuid": "w-vendas-loja"}]}]}},
        {"header": {"kind": "presentation", "kivo": "v2", "id": 4501, "tenantId": 101},
         "body": {"nome": "TV da loja", "descricao": "Rotação na TV do salão", "mode": "automatic",
                  "base_width": 1920, "dark_mode": true,
                  "items": [{"type": "dashboard", "dashboardId": 9201, "order": 0, "duration": 30, "title": "Visão geral"},
                            {"type": "deck", "deckId": 4001, "order": 1, "duration": 45}]}}
      ],
      "variables": {
        "header": {"kind": "variables", "kivo": "v2", "tenantId": 101},
        "body": {"items": [
          {"key": "ERP_SCHEMA", "value": "public", "is_secret": false, "description": "Esquema do ERP"},
          {"key": "CRM_API_TOKEN", "value": "crm-demo-token", "is_secret": true, "description": "Token da API do CRM"}]}
      }
    },
    {
      "id": 202,
      "nome": "Sandbox",
      "resources": [
        {"header": {"kind": "flow", "kivo": "v2", "id": 50001, "tenantId": 202},
         "body": {"nome": "Teste de carga", "load_type": "Total",
                  "nodes": {"Connections": [], "Processors": [{"internalId": "src", "kind": "SqlQuery"}]}}}
      ],
      "variables": {"AMBIENTE": "sandbox"}
    }
  ]
})JSON";
}

}  // namespace talix
