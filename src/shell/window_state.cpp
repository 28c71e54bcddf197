/*
 * Keeps per-window geometry in a JSON file, one object per window label. `to_json` and `from_json`
 * convert a single `WindowState`. `load_window_states` reads the whole file and keeps each label
 * whose entry validates, dropping the rest. `save_window_states` writes all states to a sibling
 * ".tmp" file and renames it over the target.
 */
#include "shell/window_state.h"
#include "json_nesting.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace zv {

Json WindowState::to_json() const {
    Json j = Json::object();
    j["width"] = width;
    j["height"] = height;
    j["x"] = x ? Json(*x) : Json(nullptr);
    j["y"] = y ? Json(*y) : Json(nullptr);
    j["maximized"] = maximized;
    j["visible"] = visible;
    j["decorated"] = decorated;
    j["fullscreen"] = fullscreen;
    return j;
}

// Rejects the whole entry when width or height is missing, non-integer, outside ±100000, or not
// positive. Flags that are missing or not booleans take their defaults instead.
std::optional<WindowState> WindowState::from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto int_of = [&](const char* k) -> std::optional<int> {
        if (!j.contains(k) || !j[k].is_number_integer()) return std::nullopt;
        auto v = j[k].get<long long>();
        // For example, a width of 200000 fails here, so the entry is dropped; an x of 200000 only
        // clears the position.
        if (v < -100000 || v > 100000) return std::nullopt;
        return static_cast<int>(v);
    };
    auto bool_of = [&](const char* k, bool def) { return j.contains(k) && j[k].is_boolean() ? j[k].get<bool>() : def; };
    WindowState s;
    auto w = int_of("width"), h = int_of("height");
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    s.width = *w;
    s.height = *h;
    s.x = int_of("x");
    s.y = int_of("y");
    // A position needs both coordinates. If only x is valid, both are cleared and the system
    // places the window.
    if (!s.x || !s.y) s.x = s.y = std::nullopt;
    s.maximized = bool_of("maximized", false);
    s.visible = bool_of("visible", true);
    s.decorated = bool_of("decorated", true);
    s.fullscreen = bool_of("fullscreen", false);
    return s;
}

WindowStates load_window_states(const std::filesystem::path& file) {
    WindowStates out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return out;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // Text that fails `json_nesting_within` is never parsed and yields no states.
    if (!json_nesting_within(text)) return out;
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    // An invalid entry is skipped on its own; the other labels still load.
    for (auto& [label, value] : j.items())
        if (auto s = WindowState::from_json(value)) out[label] = *s;
    return out;
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    Json j = Json::object();
    for (auto& [label, s] : states) j[label] = s.to_json();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return AppError::io(ec.message());
    auto tmp = file;
    // For example, ".window-state.json" is written first as ".window-state.json.tmp".
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << j.dump(2);
        if (!out) return AppError::io("cannot write " + tmp.string());
    }
    // The inner block has already closed the stream, so the rename moves a finished file.
    std::filesystem::rename(tmp, file, ec);
    if (ec) return AppError::io(ec.message());
    return {};
}

}  // namespace zv
