// The OpenGL renderer the desktop gives this program (main thread, after
// gtk_init).
#pragma once

#include <optional>
#include <string>

namespace zv::gtk {

// GL_RENDERER of a context made on a throw-away window of the default
// display ("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics
// 620 (KBL GT2)"); nullopt when the display offers no OpenGL.
std::optional<std::string> desktop_gl_renderer();

}  // namespace zv::gtk
