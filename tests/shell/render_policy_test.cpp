// How the web view draws, by the machine's OpenGL renderer.
#include "shell/render_policy.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// choose_compositing gives Engine only for hardware renderers, a virgl name included. Software
// rasterizers in any letter case, an empty name, and a missing OpenGL renderer all give Off.
TEST(RenderPolicy, CompositingOnlyWithAGraphicsCard) {
    struct Case {
        std::optional<std::string_view> renderer;
        Compositing expected;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Off},
        {"softpipe", Compositing::Off},
        {"Mesa X11 swrast", Compositing::Off},
        {"Software Rasterizer", Compositing::Off},
        {"Google SwiftShader", Compositing::Off},
        {"LLVMPIPE (LLVM 19.1.7, 256 bits)", Compositing::Off},
        {"", Compositing::Off},
        {std::nullopt, Compositing::Off},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::Engine},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", Compositing::Engine},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", Compositing::Engine},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", Compositing::Engine},
    };
    // A missing renderer is labelled "(no OpenGL)" in the failure message, so that case stays
    // distinguishable from the empty name.
    for (auto& c : cases)
        EXPECT_EQ(choose_compositing(c.renderer), c.expected) << (c.renderer ? *c.renderer : "(no OpenGL)");
}

}  // namespace
}  // namespace zv
