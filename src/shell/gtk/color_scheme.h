// The desktop's light or dark preference carried into GTK, from which the web
// view takes the page's "prefers-color-scheme".
#pragma once

namespace zv::gtk {

// Reads the desktop's colour scheme (the settings portal, else GNOME's
// "color-scheme" setting) and keeps GTK's prefer-dark setting in step with
// it, also when it changes later. Without a desktop preference GTK keeps its
// own value (its settings.ini). Main thread, after GTK is initialised.
void follow_desktop_color_scheme();

}  // namespace zv::gtk
