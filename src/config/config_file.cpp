// The user preferences file, ~/.kivo/config.json.
#include "config/config.hpp"
#include "core/fsutil.hpp"

namespace kivo::config {

namespace {
constexpr fs::perms kConfigMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
}  // namespace

// A missing file is not an error and gives a default Config, as does a file whose content is just
// null. Other read failures and malformed JSON come back as errors with their context.
Result<Config> LoadConfig() {
    auto dir = Dir();
    if (!dir) return fail(dir.error());
    auto bytes = fsutil::readFile(*dir / "config.json");
    if (!bytes) {
        if (bytes.error().is(fsutil::ErrNotExist)) return Config{};
        return fail(wrap(bytes.error(), "cannot read config.json"));
    }
    Config c;
    // Validate with the shared parser (for its error text), then keep the
    // members in the file's own order.
    if (auto checked = json::parse(*bytes); !checked) return fail(wrap(checked.error(), "corrupt config.json"));
    json::Record parsed = json::Record::parse(*bytes, nullptr, false);
    if (parsed.is_null()) return c;
    if (!parsed.is_object()) return fail(wrap(Error("expected a JSON object"), "corrupt config.json"));
    // A null api_url counts as absent and leaves the default. Another non-string value, such as 5,
    // makes the load fail.
    if (auto it = parsed.find("api_url"); it != parsed.end() && !it->is_null()) {
        if (!it->is_string()) {
            return fail(wrap(Error("member \"api_url\": expected a string"), "corrupt config.json"));
        }
        c.apiURL = it->get<std::string>();
    }
    // The whole object is kept, api_url included, so that SaveConfig can write back members this
    // code does not interpret.
    c.members = std::move(parsed);
    return c;
}

Status SaveConfig(const Config& c) {
    json::Record out = json::Record::object();
    out["api_url"] = c.apiURL;
    for (auto it = c.members.begin(); it != c.members.end(); ++it) {
        // api_url was already written from apiURL, so the copy kept in members must not overwrite
        // a changed value.
        if (it.key() != "api_url") out[it.key()] = it.value();
    }
    auto dir = Dir();
    if (!dir) return fail(dir.error());
    return fsutil::writeAtomicFixed(*dir / "config.json", json::write(out, json::pretty()), kConfigMode);
}

}  // namespace kivo::config
