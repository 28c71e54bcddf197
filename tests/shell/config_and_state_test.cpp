// The compiled-in configuration, and window geometry kept across runs.
#include "app_config.h"
#include "granted_commands.h"
#include "shell/window_state.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// The context is built from an empty asset table, so every value checked here comes from the
// compiled-in configuration and not from packed page files.
TEST(AppConfiguration, TheOneWindowAndTheProductFacts) {
    auto ctx = build_context(AssetTable{});
    ASSERT_TRUE(ctx.ok());
    const AppConfig& c = ctx->config;
    EXPECT_EQ(c.product_name, "Zelvora GUI");
    EXPECT_EQ(c.version, "3.1.1");
    EXPECT_EQ(c.identifier, "zelvora.gui");
    // Exactly one window is declared, so the lookup by label "main" below must find that window; a
    // null pointer would mean its label is something else.
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowSpec* w = c.window("main");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "Zelvora GUI");
    EXPECT_EQ(std::make_pair(w->width, w->height), std::make_pair(1200, 800));
    EXPECT_EQ(std::make_pair(w->min_width, w->min_height), std::make_pair(960, 640));
    EXPECT_TRUE(w->resizable && w->maximizable && w->decorations && w->visible);
    EXPECT_FALSE(w->always_on_top || w->fullscreen || w->maximized || w->center);
    EXPECT_EQ(c.csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; font-src 'self'");
#ifndef ZV_DEV_BUILD
    // This check applies only when ZV_DEV_BUILD is undefined, so a development build may still
    // carry a page address.
    EXPECT_FALSE(c.dev_url) << "the product never loads the page from a development server";
#endif
    EXPECT_EQ(ctx->product.version.to_string(), "3.1.1");
    EXPECT_EQ(ctx->product.build_name, "zelvora_gui");
    // The icon buffer must hold 32 × 32 × 4 = 4096 bytes.
    EXPECT_EQ(ctx->window_icon.size(), 32u * 32u * 4u);
    // The context carries the shell's grants, command for command.
    const auto names = [](const ShellPermissions& p) {
        std::vector<std::string> out;
        // The names are collected in the order p.allowed iterates them, so the equality with
        // test::kGrantedCommands checks that order as well as the names.
        for (const auto& [name, grants] : p.allowed) out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(ctx->permissions), test::kGrantedCommands);
}

TEST(WindowStateFile, KeepsAllSixKindsOfStatePerWindow) {
    auto dir = test::fresh_dir("state");
    auto file = dir / kWindowStateFile;
    WindowStates states;
    // The values are a size, a position given as two optional values, and four flags. The "other"
    // window has no position, and it must come back absent rather than as zero.
    states["main"] = WindowState{1300, 900, 40, 60, true, true, false, false};
    states["other"] = WindowState{970, 650, std::nullopt, std::nullopt, false, false, true, true};
    ASSERT_TRUE(save_window_states(file, states).ok());
    // This is a round trip: loading what was saved must give an equal map, with each window and
    // each field intact.
    EXPECT_EQ(load_window_states(file), states);
}

TEST(WindowStateFile, BrokenFilesGiveTheDefaults) {
    auto dir = test::fresh_dir("state");
    auto file = dir / kWindowStateFile;
    // When no file exists yet, loading yields an empty map.
    EXPECT_TRUE(load_window_states(file).empty());
    // Each of these inputs yields an empty map rather than an error: empty text, cut-off JSON, an
    // array instead of an object, a negative width, and a width given as a string.
    for (const char* bad : {"", "{", "[]", R"({"main": {"width": -5, "height": 10}})",
                            R"({"main": {"width": "1200", "height": 800}})"}) {
        test::write_file(file, bad);
        EXPECT_TRUE(load_window_states(file).empty()) << bad;
    }
    // The non-object entry "bad" is dropped while "main" still loads, so one broken window does
    // not cost the others.
    test::write_file(file, R"({"main": {"width": 1000, "height": 700, "x": 5}, "bad": 3})");
    auto s = load_window_states(file);
    ASSERT_EQ(s.size(), 1u);
    // Only x is given, with no y, so the loaded state keeps no position at all.
    EXPECT_FALSE(s["main"].x) << "half a position is no position";
}

}  // namespace
}  // namespace zv
