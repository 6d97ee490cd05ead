#include "cli/funnel.hpp"

namespace kivo::cli {

void Output::write(std::FILE* f, std::string_view s) {
    if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

void Output::flush() const {
    std::fflush(out_);
    std::fflush(err_);
}

void Output::writeJSON(const json::Value& v) const { cli::writeJSON(out_, v); }
void Output::writeJSON(const json::Record& v) const { cli::writeJSON(out_, v); }

void Output::envelope(const std::string& command, const std::optional<resourceOutputRef>& resource,
                      const std::optional<json::Record>& data) const {
    json::Record env;
    env["schemaVersion"] = 1;
    env["command"] = command;
    if (resource) env["resource"] = resource->toJSON();
    if (data) env["data"] = *data;
    writeJSON(env);
}

void Output::imperative(const imperativeOutput& o) const {
    if (json_) {
        writeJSON(o.toJSON());
        return;
    }
    std::string err;
    std::string out = renderHumanImperative(o, err);
    write(out_, out);
    if (!err.empty()) {
        std::fflush(out_);
        write(err_, err);
    }
}

void Output::dryRun(const std::string& command, const resourceOutputRef& resource, const json::Value& details) const {
    imperativeOutput o{.command = command, .status = "dry-run", .exitCode = 0, .resource = resource};
    if (details.is_object()) o.details = details;
    imperative(o);
}

}  // namespace kivo::cli
