#include "shell/gtk/gl_renderer.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

namespace zv::gtk {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;
using GetString = const unsigned char* (*)(unsigned);

// glGetString of whichever GL library GDK loaded for its context (GLX:
// libGL; EGL: libOpenGL or libGLESv2). Nothing is loaded here that GDK did
// not load, so the program links no GL library of its own.
GetString find_get_string() {
    for (const char* lib : {"libGL.so.1", "libOpenGL.so.0", "libGLESv2.so.2"}) {
        if (void* handle = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD)) {
            auto fn = reinterpret_cast<GetString>(dlsym(handle, "glGetString"));
            dlclose(handle);
            if (fn) return fn;
        }
    }
    return reinterpret_cast<GetString>(dlsym(RTLD_DEFAULT, "glGetString"));
}

}  // namespace

std::optional<std::string> desktop_gl_renderer() {
    GdkWindowAttr attr{};
    attr.window_type = GDK_WINDOW_TOPLEVEL;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.width = 1;
    attr.height = 1;
    attr.override_redirect = TRUE;
    GdkWindow* probe = gdk_window_new(nullptr, &attr, GDK_WA_NOREDIR);
    if (!probe) return std::nullopt;
    std::optional<std::string> renderer;
    GError* err = nullptr;
    if (GdkGLContext* context = gdk_window_create_gl_context(probe, &err)) {
        if (gdk_gl_context_realize(context, &err)) {
            gdk_gl_context_make_current(context);
            if (GetString get = find_get_string())
                if (const unsigned char* text = get(kGlRenderer)) renderer = reinterpret_cast<const char*>(text);
            gdk_gl_context_clear_current();
        }
        g_object_unref(context);
    }
    g_clear_error(&err);
    gdk_window_destroy(probe);
    return renderer;
}

}  // namespace zv::gtk
