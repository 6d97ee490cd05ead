// Logging in and out, the session status, and the tenants of the user.
#include "commands/auth.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "core/number.hpp"

namespace kivo::cli {

namespace {

// Logs users in and out, reports the stored session and lists the tenants it can reach. A login
// collects credentials, posts them, posts again with a second-factor code if the server asks for
// one, and then stores the session and the API URL. The other commands build on that stored
// session: logout offers it to the server before clearing it, status reads it without any request,
// and the tenant list is fetched with it. Server answers go through decoders that check types
// before a token or an id is used. Each command writes text for people and, in JSON mode, an
// envelope.
const char* const kLoginLong =
    "Log in to Talix BI with your e-mail, password and, when your account has it\n"
    "enabled, a second-factor code.\n"
    "\n"
    "The session is cached in ~/.kivo/auth.json (or, with --local, in .kivo-session\n"
    "in the current folder, which then applies to that folder and everything below\n"
    "it). The API URL used is remembered in ~/.kivo/config.json.\n"
    "\n"
    "Environment variables:\n"
    "  KIVO_EMAIL      login e-mail\n"
    "  KIVO_PASSWORD   login password (keeps it out of shell history)\n"
    "  KIVO_OTP        second-factor code\n"
    "  KIVO_API_URL    API base URL\n"
    "\n"
    "In CI, give the password on standard input with --password-stdin (for\n"
    "example: printf '%s' \"$SECRET\" | kivo auth login --email me@example.com\n"
    "--password-stdin). Without a terminal kivo asks nothing: missing credentials\n"
    "end the run at once with status 2.\n"
    "\n"
    "The default API base is " KIVO_DEFAULT_API_URL
    "; override it with --server or KIVO_API_URL\n"
    "(\"/cli/v2\" is appended when missing).\n"
    "\n"
    "Sessions belong to the user, not to a tenant: tenants are chosen per workspace.\n"
    "Run `kivo tenants list`, then `kivo init <tenant-id>`.\n"
    "\n"
    "Examples:\n"
    "  kivo auth login --email ana@talix.example\n"
    "  KIVO_EMAIL=ana@talix.example KIVO_PASSWORD=... kivo auth login --no-input";

// The option wins over the environment. A variable that is unset and one that is set but empty
// both give "", so callers need only test for an empty string. The null check is needed because a
// std::string cannot be built from a null pointer.
std::string envOr(const std::string& flag, const char* name) {
    if (!flag.empty()) return flag;
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Login and status both build their "user" member here, which keeps the two JSON outputs in the
// same shape.
json::Record userJSON(const config::AuthUser& u) {
    json::Record r = json::Record::object();
    r["id"] = u.id;
    r["email"] = u.email;
    r["nome"] = u.nome;
    return r;
}

// One POST /auth/login; failures are classified under "auth login".
Result<loginPayload> postLogin(const api::Client& client, const std::string& email, const std::string& password,
                               const std::string& otp) {
    json::Value body = json::Value::object();
    body["email"] = email;
    body["password"] = password;
    // Without a code the member is left out. The server can then answer with requires_otp, and
    // runLogin calls this function a second time with the code filled in.
    if (!otp.empty()) body["otp"] = otp;
    json::Value envelope;
    if (auto r = client.Send({}, {.method = "POST", .path = "/auth/login", .body = api::Body(body), .dest = &envelope});
        !r) {
        return fail(classifyAPIErr(r.error(), "auth login"));
    }
    // An answer without "data" is decoded as null, which gives a payload with nothing filled in.
    // It is therefore no decode error; runLogin ends such a login later, when it finds the access
    // token empty.
    const json::Value* data = json::member(envelope, "data");
    auto payload = decodeLoginPayload(data ? *data : json::Value());
    if (!payload) return fail(wrap(payload.error(), "decode auth login response"));
    return payload;
}

// Holds the command-line options as typed, with an empty string for "not given". Values from the
// environment are merged in later by envOr and are never written back here, so a test on these
// fields sees options only.
struct LoginInput {
    std::string email;
    std::string password;
    std::string otp;
    bool passwordStdin = false;
    bool local = false;
};

// The password given on standard input (--password-stdin): everything up to
// the end of input, without the line break that ends it.
Result<std::string> passwordFromInput(Invocation& inv, const LoginInput& in) {
    // Only the --password option conflicts. KIVO_PASSWORD may be set at the same time: it is not
    // looked at on this path, and standard input is used.
    if (!in.password.empty()) {
        return fail(newExitf(ExitUsage, "--password and --password-stdin cannot be used together"));
    }
    auto all = inv.readInput();
    if (!all) return fail(all.error());
    std::string pw = std::move(*all);
    // The line feed has to go first, since a carriage return before it is not the last character
    // until then. One line ending at most is removed: "abc\r\n" becomes "abc", but "abc\n\n"
    // becomes "abc\n". Spaces are kept, as they may belong to the password.
    if (pw.ends_with('\n')) pw.pop_back();
    if (pw.ends_with('\r')) pw.pop_back();
    // Tested after the trimming, so that input made of a single line break counts as no password
    // too.
    if (pw.empty()) return fail(newExitf(ExitUsage, "--password-stdin: standard input held no password"));
    return pw;
}

// The e-mail and password of a login: options, then the environment, then
// (a person at a terminal) prompts. Without a terminal nothing is asked that
// cannot be answered: a missing password ends the run at once, naming what
// is missing, and a prompt that meets the end of input sends nothing.
Status loginCredentials(Invocation& inv, const LoginInput& in, std::string& email, std::string& password) {
    const bool noInput = inv.globals().noInput;
    email = envOr(in.email, "KIVO_EMAIL");
    // This branch comes before KIVO_PASSWORD is read and before any prompt, so --password-stdin
    // settles where the password comes from.
    if (in.passwordStdin) {
        auto pw = passwordFromInput(inv, in);
        if (!pw) return fail(pw.error());
        password = std::move(*pw);
        // Reading the password used up standard input, so there is nothing left from which an
        // e-mail could be asked. It has to come from the option or the environment.
        if (email.empty()) {
            return fail(newExitf(ExitUsage, "--email is required with --password-stdin (or set KIVO_EMAIL)"));
        }
        return {};
    }
    password = envOr(in.password, "KIVO_PASSWORD");
    // With --no-input both values must be known by now. If both are missing, the e-mail is the one
    // reported.
    if (email.empty() && noInput) return fail(newExitf(ExitUsage, "--email is required (or set KIVO_EMAIL)"));
    if (password.empty() && noInput) return fail(newExitf(ExitUsage, "password is required (set KIVO_PASSWORD)"));
    // This check stands before the e-mail prompt so that one run names everything that is missing.
    // With neither value given the message starts "missing e-mail (--email or KIVO_EMAIL) and
    // password (--password-stdin or KIVO_PASSWORD)"; with an e-mail given it names the password
    // alone.
    if (password.empty() && !inv.inputIsTerminal()) {
        std::string missing = email.empty() ? "e-mail (--email or KIVO_EMAIL) and password" : "password";
        return fail(newExitf(ExitUsage,
                             "missing {} (--password-stdin or KIVO_PASSWORD): standard input is not a terminal, "
                             "so kivo cannot ask",
                             missing));
    }
    if (email.empty()) {
        // End of input is turned into an empty string, so it ends the run just like an empty line,
        // before any request is sent.
        email = inv.promptLine("Email: ").value_or("");
        if (email.empty()) return fail(newExitf(ExitUsage, "no e-mail given; pass --email or set KIVO_EMAIL"));
    }
    if (password.empty()) {
        password = inv.promptSecret("Password: ");
        if (password.empty()) {
            return fail(newExitf(ExitUsage, "no password given; set KIVO_PASSWORD or pass --password-stdin"));
        }
    }
    return {};
}

// The client of a login: no session yet, so none is sent.
Status runLogin(Invocation& inv, const LoginInput& in) {
    // Has to happen before SaveAuth below, because the choice of --local is not passed to it as an
    // argument.
    if (in.local) config::setLocalSession(true);
    const bool noInput = inv.globals().noInput;
    std::string email, password;
    if (auto st = loginCredentials(inv, in, email, password); !st) return st;
    // A code that is missing here is not asked for yet. Accounts without a second factor never see
    // the prompt, which appears only after the server has demanded a code.
    std::string otp = envOr(in.otp, "KIVO_OTP");
    std::string baseURL = resolveBaseURL("");

    auto client = inv.client({.workspace = false, .authenticated = false});
    if (!client) return fail(client.error());

    auto payload = postLogin(**client, email, password, otp);
    if (!payload) return fail(payload.error());
    // The second factor is a whole new login request with e-mail, password and code, not a
    // continuation of the first. There is one such retry: the flag is not looked at again, and a
    // second answer that still carries no token fails at the access token check below.
    if (payload->requiresOTP) {
        std::string code = otp;
        if (code.empty()) {
            if (noInput) {
                return fail(newExitf(ExitAuth, "2FA required but --no-input is set (use --otp or set KIVO_OTP)"));
            }
            // The password was read up to the end of standard input, so a prompt here could not be
            // answered.
            if (in.passwordStdin) {
                return fail(newExitf(ExitAuth, "2FA required but standard input held the password (use --otp or "
                                               "set KIVO_OTP)"));
            }
            // The method named by the server changes only the wording of the prompt; the code is
            // sent in the same way for both.
            auto typed =
                inv.promptLine(payload->mfaMethod == "email" ? "Email OTP (sent to your email): " : "2FA Code: ");
            // At end of input nobody pressed Enter, so the cursor still stands behind the prompt.
            // The line break keeps the error message off that line.
            if (!typed) {
                inv.out().noteText("\n");
                return fail(newExitf(ExitAuth, "2FA required but no code was given (end of input; use --otp or set "
                                               "KIVO_OTP)"));
            }
            code = *typed;
        }
        payload = postLogin(**client, email, password, code);
        if (!payload) return fail(payload.error());
    }
    // Nothing has been stored up to this point, so a login that fails here or earlier leaves the
    // existing session and config as they were.
    if (payload->accessToken.empty()) return fail(newExitf(ExitAuth, "login did not return an access token"));

    config::Auth session;
    session.accessToken = payload->accessToken;
    session.refreshToken = payload->refreshToken;
    // The server gives a lifetime, and it is stored as a moment counted from the local clock. A
    // later status check can then compare it with the current time without knowing when the login
    // took place.
    session.expiresAt = config::expiryAfter(payload->expiresIn, timefmt::now());
    session.user = payload->user;
    // The session belongs to the server that issued it.
    if (auto origin = api::originOf(baseURL)) session.origin = *origin;
    // The session is saved before the config, and only this failure ends the command: a login
    // whose tokens were not stored would be of no use to the next command.
    if (auto st = config::SaveAuth(session); !st) return fail(wrap(st.error(), "cannot save auth"));

    // The config is loaded first and only its apiURL is replaced, which keeps the other settings.
    // The result of saving it is dropped on purpose, as the session is already stored by then and
    // the login counts as done.
    auto cfg = config::LoadConfig();
    config::Config c = cfg ? *cfg : config::Config{};
    c.apiURL = baseURL;
    (void)config::SaveConfig(c);

    inv.out().noteText(in.local ? "Logged in (local session: .kivo-session).\n" : "Logged in.\n");
    if (inv.out().json()) {
        // The data holds the URL, the expiry and the user, but neither token, since this output
        // may well end up in a log.
        json::Record data = json::Record::object();
        data["apiUrl"] = baseURL;
        data["authenticated"] = true;
        data["expiresAt"] = timefmt::formatNano(session.expiresAt);
        data["user"] = userJSON(session.user);
        inv.out().envelope("auth login", std::nullopt, data);
    }
    return {};
}

Status runLogout(Invocation& inv) {
    // The token is revoked only at the server that issued it (the client
    // carries the session only there); elsewhere, or without a usable
    // session, the local copy is just removed.
    if (auto client = inv.client({.workspace = false})) {
        (void)(*client)->Send({}, {.method = "POST", .path = "/auth/logout", .body = api::Body(json::Value::object())});
    }
    // Clearing comes after the request, which needs the session, and it runs whatever the request
    // gave. Logging out thus works without a network and without a session; only a failure to
    // clear makes the command fail.
    if (auto st = config::ClearAuth(); !st) return st;
    inv.out().noteText("Logged out.\n");
    if (inv.out().json()) {
        json::Record data = json::Record::object();
        data["authenticated"] = false;
        inv.out().envelope("auth logout", std::nullopt, data);
    }
    return {};
}

Status runAuthStatus(const Output& out) {
    auto loaded = config::LoadAuth();
    // A session that cannot be loaded is an error, while having no session is a normal answer
    // further down that returns success.
    if (!loaded) return fail(newExit(ExitAuth, loaded.error()));
    std::string apiURL = resolveBaseURL("");
    // Two levels are tested: whether a session exists at all, and whether it holds an access
    // token. One without a token is reported as not logged in.
    if (*loaded && !(*loaded)->accessToken.empty()) {
        const config::Auth& a = **loaded;
        bool expired = a.TokenExpired();
        if (out.json()) {
            json::Record data = json::Record::object();
            data["apiUrl"] = apiURL;
            data["authSource"] = config::AuthSource();
            // An expired session still counts as authenticated here. A script has to read
            // "expired" as well to know whether the token can be used.
            data["authenticated"] = true;
            data["expired"] = expired;
            data["expiresAt"] = timefmt::formatNano(a.expiresAt);
            data["user"] = userJSON(a.user);
            out.envelope("auth status", std::nullopt, data);
            return {};
        }
        // The user's name and e-mail are the server's text.
        out.print("Session: {}\nAPI:     {}\nUser:    {} ({})\n", config::AuthSource(), apiURL, a.user.nome,
                  a.user.email);
        // The order matters: expiry is tested first, then the case where no expiry was recorded,
        // and only after that is there a time to print, shown in the offset stored with it.
        if (expired) {
            out.text("Token:   expired\n");
        } else if (!a.expiresAt.set) {
            out.text("Token:   valid, expiry unknown\n");
        } else {
            out.print("Token:   valid until {}\n",
                      timefmt::formatSeconds(a.expiresAt.instant, a.expiresAt.offsetSeconds));
        }
        return {};
    }
    if (out.json()) {
        json::Record data = json::Record::object();
        data["apiUrl"] = apiURL;
        data["authenticated"] = false;
        out.envelope("auth status", std::nullopt, data);
        return {};
    }
    out.text("Not logged in. Run: kivo auth login\n");
    return {};
}

// The tenants of a GET /tenant answer. An id must be a whole number that
// fits in 64 bits: a text or a fraction would name another tenant.
Result<std::vector<tenantRow>> decodeTenantRows(const json::Value& envelope) {
    std::vector<tenantRow> rows;
    const json::Value* data = json::member(envelope, "data");
    const json::Value* list = data ? json::member(*data, "tenants") : nullptr;
    // A missing or null list means no tenants, and the caller prints "(none)". Any other type is
    // refused in the next step, so a malformed answer does not pass for an empty list.
    if (!list || list->is_null()) return rows;
    if (!list->is_array()) return fail(errorf("\"tenants\" is {}, not a list", list->type_name()));
    for (const auto& t : *list) {
        if (!t.is_object()) return fail(errorf("a tenant is {}, not an object", t.type_name()));
        const json::Value* id = json::member(t, "id");
        // Non-negative numbers may be held as unsigned, so the upper bound needs its own test
        // before the conversion: 9223372036854775807 is accepted, 9223372036854775808 is refused
        // instead of turning negative. The null test comes first because the others read through
        // the pointer.
        if (!id || !id->is_number_integer() || (id->is_number_unsigned() && id->get<std::uint64_t>() > INT64_MAX)) {
            return fail(errorf("tenant id {} is not a 64-bit whole number", id ? json::write(*id) : "(absent)"));
        }
        // A tenant may lack a name or have a null one, but a name of another type fails the whole
        // list. One bad row gives an error, never a shortened list.
        const json::Value* nome = json::member(t, "nome");
        if (nome && !nome->is_string() && !nome->is_null()) {
            return fail(errorf("tenant {} has a name that is {}, not text", id->get<std::int64_t>(), nome->type_name()));
        }
        rows.push_back({id->get<std::int64_t>(), json::stringMember(t, "nome")});
    }
    return rows;
}

Status runTenantsList(Invocation& inv) {
    // The user's session, bound to no tenant.
    auto client = inv.client({.workspace = false});
    if (!client) return fail(client.error());
    json::Value envelope;
    if (auto r = (*client)->Send({}, {.method = "GET", .path = "/tenant", .dest = &envelope}); !r) {
        return fail(classifyAPIErr(r.error(), "tenants list"));
    }
    auto decoded = decodeTenantRows(envelope);
    // An answer that cannot be decoded ends with the same status as a network failure, which sets
    // it apart from usage and login errors.
    if (!decoded) return fail(newExit(ExitNetwork, wrap(decoded.error(), "tenants list: decode answer")));
    std::vector<tenantRow> rows = std::move(*decoded);
    sortTenants(rows);
    const Output& out = inv.out();
    if (out.json()) {
        json::Record tenants = json::Record::array();
        for (const auto& r : rows) {
            json::Record t = json::Record::object();
            t["id"] = r.id;
            t["nome"] = r.nome;
            tenants.push_back(std::move(t));
        }
        json::Record data = json::Record::object();
        data["count"] = rows.size();
        // The list is null when there are no tenants, while "count" is still 0, so scripts can
        // test the count in both cases.
        data["tenants"] = rows.empty() ? json::Record(nullptr) : tenants;
        out.envelope("tenants list", std::nullopt, data);
        return {};
    }
    out.print("tenants ({}):\n", rows.size());
    if (rows.empty()) out.text("  (none)\n");
    // Tenant names are the server's text: escaped.
    for (const auto& r : rows) out.print("  {:<7} {}\n", r.id, r.nome);
    return {};
}

}  // namespace

// A member that is absent or null keeps the default of its field, and a token, flag or number of
// the wrong type fails the whole decode with the member's name. Whether the payload is enough for
// a login is not judged here: runLogin looks at requiresOTP and the access token itself.
Result<loginPayload> decodeLoginPayload(const json::Value& data) {
    loginPayload p;
    if (data.is_null()) return p;
    if (!data.is_object()) return fail(Error("expected a JSON object"));
    auto text = [&](const char* key, std::string& out) -> Status {
        const json::Value* m = json::member(data, key);
        if (!m || m->is_null()) return {};
        if (!m->is_string()) return fail(errorf("member \"{}\": expected a string", key));
        out = m->get<std::string>();
        return {};
    };
    // Each key is paired with a pointer to its field in p, so the four text members share one
    // check. The loop stops at the first bad member and drops the partly filled payload.
    for (auto [key, field] : {std::pair{"access_token", &p.accessToken}, std::pair{"refresh_token", &p.refreshToken},
                              std::pair{"mfa_method", &p.mfaMethod}, std::pair{"message", &p.message}}) {
        if (auto st = text(key, *field); !st) return fail(st.error());
    }
    if (const json::Value* e = json::member(data, "expires_in"); e && !e->is_null()) {
        auto n = number::exactInt64(*e);
        if (!n) return fail(Error("member \"expires_in\": expected an integer"));
        p.expiresIn = *n;
    }
    if (const json::Value* r = json::member(data, "requires_otp"); r && !r->is_null()) {
        if (!r->is_boolean()) return fail(Error("member \"requires_otp\": expected a boolean"));
        p.requiresOTP = r->get<bool>();
    }
    if (const json::Value* u = json::member(data, "user"); u && !u->is_null()) {
        if (!u->is_object()) return fail(Error("member \"user\": expected an object"));
        if (const json::Value* id = json::member(*u, "id"); id && !id->is_null()) {
            auto n = number::exactInt64(*id);
            if (!n) return fail(Error("member \"user.id\": expected an integer"));
            p.user.id = *n;
        }
        p.user.email = json::stringMember(*u, "email");
        p.user.nome = json::stringMember(*u, "nome");
    }
    return p;
}

// Orders by name without regard to ASCII case, then by id, so that equal names always come out in
// the same order: "beta" 9, "Alfa" 3 and "alfa" 1 become "alfa" 1, "Alfa" 3, "beta" 9. The names
// themselves are not changed, as only copies are lowered.
void sortTenants(std::vector<tenantRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const tenantRow& a, const tenantRow& b) {
        std::string la = text::toLowerASCII(a.nome);
        std::string lb = text::toLowerASCII(b.nome);
        if (la != lb) return la < lb;
        return a.id < b.id;
    });
}

void registerAuthCommands(Command& root) {
    Command& auth = addCommand(root, {.use = "auth",
                                      .shortHelp = "Authentication commands",
                                      .longHelp = "Authentication commands: login, logout, status.\n\n"
                                                  "Examples:\n"
                                                  "  kivo auth login --email ana@talix.example\n"
                                                  "  kivo auth status"});

    // Shared between the option bindings and the callback, because both are used after this
    // function has returned. The callback's copy of the pointer keeps the fields alive.
    auto login = std::make_shared<LoginInput>();
    Command& loginCmd = addCommand(auth, {.use = "login", .shortHelp = "Log in to Talix BI", .longHelp = kLoginLong},
                                   [login](Invocation& inv) { return runLogin(inv, *login); });
    loginCmd.app->addOption("--email", login->email, "login email (or set KIVO_EMAIL)");
    loginCmd.app->addOption("--password", login->password,
                             "login password (prefer KIVO_PASSWORD env var to keep it out of shell history)");
    loginCmd.app->addOption("--otp", login->otp, "2FA code if account has it enabled (or set KIVO_OTP)");
    loginCmd.app->addFlag("--password-stdin", login->passwordStdin,
                           "read the password from standard input (for CI secrets: never in argv or the environment)");
    loginCmd.app->addFlag("--local", login->local,
                           "save session to .kivo-session in CWD instead of ~/.kivo/auth.json (per-project sessions)");

    addCommand(auth, {.use = "logout",
                      .shortHelp = "Log out and clear stored credentials",
                      .longHelp = "Log out and clear stored credentials.\n\n"
                                  "Examples:\n"
                                  "  kivo auth logout"},
               [](Invocation& inv) { return runLogout(inv); });
    addCommand(auth,
               {.use = "status",
                .shortHelp = "Show current authentication status",
                .longHelp = "Show current authentication status: where the session was read from, the API\n"
                            "URL, the user and the token's expiry. Exits 0 even when not authenticated.\n\n"
                            "Examples:\n"
                            "  kivo auth status\n"
                            "  kivo auth status --format json"},
               [](Invocation& inv) { return runAuthStatus(inv.out()); });

    // A group of its own beside "auth". Like "auth" it is registered without a callback, since the
    // work is done by its subcommand.
    Command& tenants = addCommand(root, {.use = "tenants",
                                         .shortHelp = "Tenant discovery",
                                         .longHelp = "Tenant discovery: list the tenants you may use.\n\n"
                                                     "Examples:\n"
                                                     "  kivo tenants list"});
    addCommand(tenants, {.use = "list",
                         .shortHelp = "List tenants available to the authenticated user",
                         .longHelp = "List tenants available to the authenticated user; `kivo init <tenant-id>`\n"
                                     "mirrors one of them.\n\n"
                                     "Examples:\n"
                                     "  kivo tenants list\n"
                                     "  kivo tenants list --format json"},
               [](Invocation& inv) { return runTenantsList(inv); });
}

}  // namespace kivo::cli
