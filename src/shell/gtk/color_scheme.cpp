/*
 * Carries the desktop's light or dark preference into GTK's prefer-dark setting.
 * follow_desktop_color_scheme first records GTK's own value. It then tries the settings portal
 * over the session bus and, failing that, GNOME's interface schema. The first source found is
 * applied at once and then followed through its change signal for the rest of the run. A scheme of
 * "no preference" restores the value recorded at the start.
 */
#include "shell/gtk/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace zv::gtk {
namespace {

constexpr const char* kTarget = "zv_shell";

enum class Scheme { NoPreference, Dark, Light };

const char* name(Scheme s) {
    return s == Scheme::Dark ? "dark" : s == Scheme::Light ? "light" : "no preference";
}

// GTK's own value before the desktop's preference was applied over it.
gboolean gtk_own_preference = FALSE;

void apply(Scheme s, const char* source) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // No preference falls back to the value read before anything was applied. A desktop that drops
    // its preference thus returns GTK to its own setting.
    gboolean dark = s == Scheme::Dark ? TRUE : s == Scheme::Light ? FALSE : gtk_own_preference;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    log::info(kTarget, "desktop colour scheme: {} ({}); the page sees {}", name(s), source, dark ? "dark" : "light");
}

// The settings portal answers 0 (no preference), 1 (dark) or 2 (light).
Scheme from_portal_value(GVariant* v) {
    // Takes ownership of v. Nested variants are unwrapped one level at a time, each outer one is
    // released, and the last is released before returning. Any value other than a 32-bit unsigned
    // 1 or 2 counts as no preference.
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    Scheme s = Scheme::NoPreference;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 n = g_variant_get_uint32(v);
        s = n == 1 ? Scheme::Dark : n == 2 ? Scheme::Light : Scheme::NoPreference;
    }
    if (v) g_variant_unref(v);
    return s;
}

Scheme from_gnome_value(const char* text) {
    if (text && std::strcmp(text, "prefer-dark") == 0) return Scheme::Dark;
    if (text && std::strcmp(text, "prefer-light") == 0) return Scheme::Light;
    return Scheme::NoPreference;
}

bool follow_portal() {
    // Without a session bus there is no portal; GLib would otherwise try to
    // start a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset address and an empty one both count as no bus.
    if (!address || !*address) return false;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return false;
    }
    // ReadOne must answer with a (v) within 1500 ms. On a timeout, a missing portal or a reply of
    // another type, false is returned and the GNOME setting is tried next.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "ReadOne", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1500, nullptr, &err);
    if (!answer) {
        g_clear_error(&err);
        g_object_unref(bus);
        return false;
    }
    GVariant* value = nullptr;
    // The (v) format hands over a new reference to the inner value, which from_portal_value
    // releases.
    g_variant_get(answer, "(v)", &value);
    g_variant_unref(answer);
    apply(from_portal_value(value), "settings portal");
    // The bus connection stays for the whole run, with the subscription.
    g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
            const char* ns = nullptr;
            const char* key = nullptr;
            GVariant* v = nullptr;
            // The two strings are borrowed from params (&s). v is a new reference:
            // from_portal_value releases it for the colour-scheme key, and the else branch
            // releases it for every other setting.
            g_variant_get(params, "(&s&sv)", &ns, &key, &v);
            if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0)
                apply(from_portal_value(v), "settings portal");
            else if (v)
                g_variant_unref(v);
        },
        nullptr, nullptr);
    return true;
}

bool follow_gnome_setting() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    // The schema is looked up first because g_settings_new aborts the program for a schema that is
    // not installed. A schema without the color-scheme key is treated like a missing one.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return false;
    // Kept for the whole run so that its change signal keeps arriving.
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    auto read = [](GSettings* s) {
        // g_settings_get_string returns a copy owned by the caller, hence the g_free.
        gchar* text = g_settings_get_string(s, "color-scheme");
        apply(from_gnome_value(text), "desktop setting color-scheme");
        g_free(text);
    };
    read(settings);
    // The + turns the captureless lambda into a plain function pointer usable as a GCallback. The
    // handler reads the key again on each change.
    g_signal_connect(settings, "changed::color-scheme",
                     G_CALLBACK(+[](GSettings* s, const char*, gpointer) {
                         gchar* text = g_settings_get_string(s, "color-scheme");
                         apply(from_gnome_value(text), "desktop setting color-scheme");
                         g_free(text);
                     }),
                     nullptr);
    return true;
}

}  // namespace

void follow_desktop_color_scheme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // This must be read before the first apply, because apply overwrites this same property.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &gtk_own_preference, nullptr);
    if (follow_portal()) return;
    if (follow_gnome_setting()) return;
    log::info(kTarget, "no desktop colour scheme; GTK's own preference: {}", gtk_own_preference ? "dark" : "light");
}

}  // namespace zv::gtk
