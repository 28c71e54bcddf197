// Every GTK and WebKit call happens on the main thread; work from any other
// thread is handed to it here.
#pragma once

#include <functional>

namespace zv::gtk {

// Runs `fn` on the main thread's event loop, later (never inline).
void post_to_main(std::function<void()> fn);

}  // namespace zv::gtk
