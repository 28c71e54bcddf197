/*
 * Checks json_nesting_within, which judges whether the depth of nested arrays and objects in a
 * JSON text stays within a limit, counting only brackets outside string literals and honouring
 * backslash escapes; each table case is named when it fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_nesting.h"

namespace zv {
namespace {

// Puts all openers before all closers, so nested(3) is "[[[]]]" with depth 3.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_depth;
        bool within;
    };
    // In the escaped-backslash case the string holds one escaped backslash and closes at the next
    // quote, so "[[]]" sits inside the outer array at depth 3, over the limit of 2; in "]]]][["
    // the stray closers leave the depth at 0 and the openers then reach exactly 2.
    const Case cases[] = {
        {"scalar", "5", 0, true},
        {"flat_object", R"({"a":1,"b":[2]})", 2, true},
        {"one_level_too_deep", R"({"a":1,"b":[2]})", 1, false},
        {"siblings_do_not_add_up", "[[],[],[[]]]", 3, true},
        {"brackets_in_strings_ignored", R"(["[[[[", "{{{{", "]]"])", 1, true},
        {"escaped_quote_keeps_the_string_open", R"(["\"[[[["])", 1, true},
        {"escaped_backslash_ends_before_the_quote", R"(["\\", [[]]])", 2, false},
        {"stray_closers_do_not_go_below_zero", "]]]][[", 2, true},
        {"limit_itself", nested(kMaxJsonNesting), kMaxJsonNesting, true},
        {"one_past_the_limit", nested(kMaxJsonNesting + 1), kMaxJsonNesting, false},
        {"mixed", nested(kMaxJsonNesting, '{', '}') + nested(kMaxJsonNesting + 1), kMaxJsonNesting, false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, c.max_depth), c.within) << c.name;
    // Only the text is passed here, so the default limit of the one-argument call must reject a
    // million levels.
    EXPECT_FALSE(json_nesting_within(nested(1000000)));
}

}  // namespace
}  // namespace zv
