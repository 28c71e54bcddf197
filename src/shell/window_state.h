// Window geometry kept across runs in ".window-state.json": size, position,
// maximized, visible, decorations and fullscreen, per window label.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "json.h"
#include "result.h"

namespace zv {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // nothing: the system places the window
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    Json to_json() const;
    static std::optional<WindowState> from_json(const Json& j);
    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// A missing or unreadable file gives no states (the windows' defaults apply).
WindowStates load_window_states(const std::filesystem::path& file);
// Written under a temporary name and renamed over the file.
Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace zv
