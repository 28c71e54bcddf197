/*
 * Runs a callable later on the GLib main loop by queuing it, held on the heap, as a one-shot idle
 * source.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace zv::gtk {

void post_to_main(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Returning G_SOURCE_REMOVE runs the callable once; GLib then calls the destroy
            // notify, which deletes it.
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zv::gtk
