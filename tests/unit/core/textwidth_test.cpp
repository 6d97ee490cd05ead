// Display widths and case folding of the text helpers.
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace {

TEST(TextWidth, ColumnsOnATerminal) {
    const std::vector<std::pair<std::string, size_t>> cases{
        {"Região", 6},           {"Ac\u0327a\u0303o", 4},  // combining marks take no column
        {"表格", 4},              {"", 0},
        {"\xff" "a", 2},         {"plain", 5},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(kivo::text::displayWidth(s), want) << s;
    EXPECT_EQ(kivo::text::padRightWidth("Ação", 6), "Ação  ");
    EXPECT_EQ(kivo::text::padRightWidth("表格", 3), "表格");
}

TEST(TextWidth, FoldCase) {
    EXPECT_EQ(kivo::text::foldCase("OPERAÇÃO"), kivo::text::foldCase("operação"));
    EXPECT_EQ(kivo::text::foldCase("OPERAC\u0327A\u0303O"), kivo::text::foldCase("Operação"));
    EXPECT_EQ(kivo::text::foldCase("Straße"), kivo::text::foldCase("STRASSE"));
    EXPECT_EQ(kivo::text::foldCase("AB\xff"), "ab\xff");  // not UTF-8: ASCII letters only
}

}  // namespace
