// How the web view draws, chosen by what the machine's OpenGL is.
#pragma once

#include <optional>
#include <string_view>

namespace zv {

// Whether an OpenGL renderer string names a renderer that runs on the
// processor (Mesa's llvmpipe, softpipe and swrast, SwiftShader, and the like).
bool is_software_renderer(std::string_view renderer);

enum class Compositing {
    Engine,  // the engine's own policy: layers composited with OpenGL
    Off,     // painted on the processor into the window, only what changed
};

// Compositing only pays with a graphics card: with OpenGL on the processor
// every frame of a small animation re-composites the whole window on several
// cores, where painting without it redraws only the few changed pixels. No
// OpenGL at all (nullopt) draws without it too.
Compositing choose_compositing(std::optional<std::string_view> renderer);

}  // namespace zv
