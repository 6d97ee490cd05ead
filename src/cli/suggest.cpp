#include "cli/suggest.hpp"

#include <algorithm>
#include <limits>

#include "cli/parser.hpp"

namespace kivo::cli {

// d[i][j] is the cost of turning the first i bytes of a into the first j bytes of b. The extra
// case takes a swap as one step: for "ab" and "ba", d[2][2] drops from 2 to d[0][0] + 1 = 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

namespace {

// The closest candidate: a prefix match, else the smallest edit distance of
// at most 2 (or a third of the word's length for long words).
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    // Words of up to 8 bytes allow distance 2, a word of 12 allows 4.
    const std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
    for (const auto& c : candidates) {
        std::size_t dist = c.starts_with(word) && word.size() >= 2 ? 0 : editDistance(word, c);
        // The strict < keeps the first of equally near candidates. If none is within the limit,
        // the result stays empty and callers print no proposal.
        if (dist <= limit && dist < bestDistance) {
            best = c;
            bestDistance = dist;
        }
    }
    return best;
}

std::vector<const CLI::Option*> optionsOf(const Command& c, const Command& root) {
    std::vector<const CLI::Option*> out;
    for (const auto* o : c.app->parser()->get_options()) out.push_back(o);
    if (&c != &root) {
        for (const auto* o : root.app->parser()->get_options()) out.push_back(o);
    }
    return out;
}

const CLI::Option* findLong(const std::vector<const CLI::Option*>& opts, const std::string& name) {
    for (const auto* o : opts) {
        for (const auto& l : o->get_lnames()) {
            if (l == name) return o;
        }
    }
    return nullptr;
}

std::string usageLine(const Command& c) { return "Run `" + c.path() + " --help` for usage.\n"; }

}  // namespace

std::string suggestionFor(const Command& root, const std::vector<std::string>& args) {
    const Command* cur = &root;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (word.starts_with("--")) {
            // Cuts the dashes and any value: in "--filter=clean" the = is at 8, so 6 bytes remain,
            // "filter".
            std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                                   : word.find('=') - 2);
            auto opts = optionsOf(*cur, root);
            if (const CLI::Option* o = findLong(opts, name)) {
                // The option's value is the next word; it is stepped over so it isn't looked up as
                // a command.
                if (word.find('=') == std::string::npos && o->get_type_size() != 0 && o->get_expected_max() > 0) ++i;
                continue;
            }
            std::vector<std::string> names;
            for (const auto* o : opts) {
                for (const auto& l : o->get_lnames()) names.push_back(l);
            }
            std::string near = nearest(name, names);
            std::string out = near.empty() ? "" : "Did you mean `--" + near + "`?\n";
            return out + usageLine(*cur);
        }
        // Single-dash words are passed over without a lookup.
        if (word.starts_with("-")) continue;
        const Command* next = nullptr;
        for (const Command* ch : cur->children) {
            if (ch->name() == word) next = ch;
        }
        if (next) {
            cur = next;
            continue;
        }
        if (cur->run) continue;  // a positional argument of the command
        std::vector<std::string> names;
        for (const Command* ch : cur->children) {
            // Hidden commands are recognized above but not proposed.
            if (!ch->spec.hidden) names.push_back(ch->name());
        }
        std::string near = nearest(word, names);
        std::string out = near.empty() ? "" : "Did you mean `" + near + "`?\n";
        return out + usageLine(*cur);
    }
    return {};
}

}  // namespace kivo::cli
