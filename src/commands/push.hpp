#pragma once
// kivo push: the command and its text report.
#include <string>
#include <vector>

#include "sync/push.hpp"

namespace kivo::cli {

class Invocation;

// The whole command.
Status runPush(Invocation& inv, const sync::runPushOpts& opts);

// The text report as pieces of text in the order they are written, each for
// standard output or standard error.
struct ReportPiece {
    bool toStderr = false;
    std::string text;
};
std::vector<ReportPiece> printPushResults(const std::vector<sync::pushResult>& results, int code);

}  // namespace kivo::cli
