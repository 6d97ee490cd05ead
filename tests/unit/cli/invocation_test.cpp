// The invocation a command is handed: one-word confirmation that never takes
// the end of input for an answer, resource references with their messages,
// and the output funnel that escapes what is not kivo's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/command.hpp"
#include "cli/funnel.hpp"
#include "cli/invocation.hpp"
#include "core/exit.hpp"

namespace kivo::cli {
namespace {

// Lets a unique_ptr own a std::FILE. The deleter is not called for a null pointer, so fclose does
// not get one from here.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Going back to the start lets the code under test read from the beginning, and C requires such a
// step between writing and reading the same stream.
File fileWith(const std::string& text) {
    File f(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), f.get());
    std::rewind(f.get());
    return f;
}

// Reads all that was written so far, from the start. The position ends up behind the text again,
// so a second call gives the same result.
std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[256];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// A run of `kivo flow cancel` with the given standard input.
struct Prompted {
    Command cmd;
    File in, out, err;
    // Declared last and so destroyed first, while the streams it points to are still open.
    std::unique_ptr<Invocation> inv;
    explicit Prompted(const std::string& input) : in(fileWith(input)), out(std::tmpfile()), err(std::tmpfile()) {
        cmd.spec.use = "cancel";
        inv = std::make_unique<Invocation>(cmd, std::vector<std::string>{},
                                           Streams{.in = in.get(), .out = out.get(), .err = err.get()});
    }
};

TEST(Invocation, ConfirmReadsOneWordAndRefusesAtEndOfInput) {
    struct Case {
        // The first word decides, in upper or lower case and with blanks around it: "yes please"
        // confirms, "y" and "yess" do not. An empty line is an answer and declines. Input that
        // ends before any word, empty or just blanks, is refused as a usage error.
        std::string input;
        int want;  // 1 yes, 0 declined, -1 refused (no answer)
    } cases[] = {
        {"yes\n", 1},  {"YES\n", 1},       {"  Yes \t\n", 1}, {"yes", 1},  {"yes please\n", 1},
        {"no\n", 0},   {"\n", 0},          {"y\n", 0},        {"yess\n", 0}, {"", -1},
        {"   ", -1},
    };
    for (const auto& c : cases) {
        Prompted r(c.input);
        auto got = r.inv->confirm("About to CANCEL execution 5. Type 'yes' to confirm: ");
        // The question goes to err, which keeps out free for data. rfind with position 0 tests for
        // a prefix.
        EXPECT_EQ(contents(r.err.get()).rfind("About to CANCEL execution 5. Type 'yes' to confirm: ", 0), 0u);
        EXPECT_EQ(contents(r.out.get()), "") << c.input;
        if (c.want < 0) {
            ASSERT_FALSE(got.has_value()) << c.input;
            EXPECT_EQ(exitCodeOf(got.error()), ExitUsage);
            EXPECT_NE(got.error().text().find("--force (or --yes / -y)"), std::string::npos) << got.error().text();
            EXPECT_NE(got.error().text().find("--no-input"), std::string::npos) << got.error().text();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.input;
        EXPECT_EQ(*got, c.want == 1) << c.input;
    }
}

// The next prompt reads from the same stream, so confirm has to stop at the end of its own line.
// Had it taken more, promptLine would get a cut-off line or none.
TEST(Invocation, ConfirmLeavesTheRestOfTheLineAndInputUnread) {
    Prompted r("yes\nnext line\n");
    ASSERT_EQ(r.inv->confirm("Type 'yes' to confirm: ", "--force").value(), true);
    auto line = r.inv->promptLine("Name: ");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "next line");
    EXPECT_FALSE(r.inv->promptLine("More: ").has_value());  // end of input
}

// A reference is either kind:id or the path of a resource file, where the number after the double
// dash is the id: flows/sales--9.yaml gives 9. What cannot be read, or is of another kind than the
// command takes, is a usage error.
TEST(Invocation, ReferencesKeepTheParsersMessages) {
    Prompted r("");
    auto flow = r.inv->ref("flow:42", "flow", "flow clone");
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(flow->String(), "flow:42");
    auto path = r.inv->ref("flows/sales--9.yaml", "flow");
    ASSERT_TRUE(path.has_value()) << path.error().text();
    EXPECT_EQ(path->ID, 9);

    struct Case {
        const char* arg;
        const char* kind;
        // The command's name, which opens the message when the kind is wrong; it plays no part in
        // the other refusals listed here.
        const char* what;
        const char* message;
    } refused[] = {
        {"table:7", "flow", "flow clone", "flow clone is only valid for flows; got table"},
        {"flow:1", "schedule", "schedule pause", "schedule pause is only valid for schedules; got flow"},
        {"42", "", "", "missing kind prefix"},
        {"flow:0", "flow", "x", "invalid id"},
        {"gadget:3", "", "", "unknown kind \"gadget\""},
    };
    for (const auto& c : refused) {
        auto got = r.inv->ref(c.arg, c.kind, c.what);
        ASSERT_FALSE(got.has_value()) << c.arg;
        EXPECT_EQ(exitCodeOf(got.error()), ExitUsage) << c.arg;
        EXPECT_NE(got.error().text().find(c.message), std::string::npos) << got.error().text();
    }
}

// Opening the workspace succeeds for a reader as well. The refusal comes with the write, and it
// has to come before a file is created.
TEST(Invocation, AReaderCannotWriteTheWorkspace) {
    // The process id in the name keeps test runs at the same time apart.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("kivo-inv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / ".kivo");
    Prompted r("");  // `cancel` does not declare that it writes
    auto ws = r.inv->adoptWorkspace(root.string());
    ASSERT_TRUE(ws.has_value()) << ws.error().text();
    workspace::Index idx;
    auto saved = (*ws)->SaveIndex(idx);
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().text().find("does not hold the workspace lock"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root / ".kivo/index.json"));
    std::filesystem::remove_all(root);
}

// Arguments have their control characters turned into visible escapes, so a name from the server
// cannot clear the screen or change the terminal's title. The format text, values wrapped in
// ours() and text() pass unchanged, tabs and line feeds included.
TEST(Output, ValuesAreEscapedUnlessOurs) {
    File out(std::tmpfile()), err(std::tmpfile());
    Output o(out.get(), err.get(), false);
    // The literal is split because a hex escape takes in every hex digit that follows, so the 31
    // would become part of \x9b. The bytes c2 9b are the control character U+009B, which shows
    // that escaping goes beyond ASCII.
    std::string server = "Vendas\x1b]0;pwned\x07 \xc2\x9b" "31m";
    o.print("{} | {} | {}\n", server, 42, ours("a\tb\nc"));
    o.note("warning: {}\n", std::string_view("line\x1b[2J"));
    o.text("own\ttext\n");
    EXPECT_EQ(contents(out.get()), "Vendas\\x1b]0;pwned\\a \\u009b31m | 42 | a\tb\nc\nown\ttext\n");
    EXPECT_EQ(contents(err.get()), "warning: line\\x1b[2J\n");
}

}  // namespace
}  // namespace kivo::cli
