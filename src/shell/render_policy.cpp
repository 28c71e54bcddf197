/*
 * Picks the web view's compositing mode from the OpenGL renderer string, turning compositing off
 * for a missing, empty or processor-based renderer and keeping the engine's policy otherwise.
 */
#include "shell/render_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zv {

bool is_software_renderer(std::string_view renderer) {
    // The lowercased copy makes the substring search case-insensitive, so "Software Rasterizer"
    // matches "software".
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 6> kSoftware{"llvmpipe", "softpipe", "swrast", "software",
                                                               "swiftshader", "lavapipe"};
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

Compositing choose_compositing(std::optional<std::string_view> renderer) {
    // An empty string is treated like no OpenGL at all.
    if (!renderer || renderer->empty() || is_software_renderer(*renderer)) return Compositing::Off;
    return Compositing::Engine;
}

}  // namespace zv
