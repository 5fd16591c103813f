// Built-in page functions on GTK: application facts, window and webview queries, paths and
// the system opener. Sizes and positions are physical pixels, as {width, height} / {x, y}.
#include "shell/gtk/builtins.hpp"

#include <functional>
#include <map>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/paths.hpp"

namespace zuna::shell::gtk {
namespace {

using Fn = std::function<Result<Json, std::string>(BuiltinContext&, const Json&)>;

// Converts logical GTK units to physical pixels: an 800×600 window at scale 2 reports width 1600
// and height 1200.
Json size_json(int w, int h, int scale) {
    return {{"width", w * scale}, {"height", h * scale}};
}
// Coordinates are scaled the same way: a logical (10, 20) at scale 2 becomes x 20, y 40.
Json position_json(int x, int y, int scale) {
    return {{"x", x * scale}, {"y", y * scale}};
}

// Every window and webview query multiplies by this integer GTK scale factor to report physical
// pixels.
int scale_of(GtkWindow* w) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(w));
}

// A window that is not yet realized has no GdkWindow. An empty state is returned then, so every
// flag test reads false.
GdkWindowState gdk_state(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

Json monitor_json(GdkMonitor* monitor) {
    // A missing monitor becomes JSON null, so lookups that find nothing can be passed straight
    // through.
    if (!monitor) return nullptr;
    // Geometry and work area are scaled by the monitor's own factor, not by the calling window's.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // "name" carries the model string, or null when the monitor reports none.
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? Json(model) : Json(nullptr)},
            {"size", size_json(geometry.width, geometry.height, scale)},
            {"position", position_json(geometry.x, geometry.y, scale)},
            {"workArea",
             {{"size", size_json(work.width, work.height, scale)},
              {"position", position_json(work.x, work.y, scale)}}},
            {"scaleFactor", scale}};
}

// Fails unless args is an object holding a string under key. A value of the wrong type gets the
// same "missing required key" text as an absent one.
Result<std::string, std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return err("missing required key " + std::string(key));
    return args[key].get<std::string>();
}

// Every element must be a string, and the first non-string fails the whole argument. An empty
// array gives an empty list.
Result<std::vector<std::string>, std::string> strings_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_array())
        return err("missing required key " + std::string(key));
    std::vector<std::string> out;
    for (const auto& v : args[key]) {
        if (!v.is_string())
            return err("invalid type in " + std::string(key) + ", expected a string");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Base directories by the names pages use.
std::optional<std::string> base_directory(const std::string& name, const std::string& identifier) {
    // XDG user folders may be unset, and then the name resolves to nullopt instead of an empty
    // string.
    auto user_dir = [](GUserDirectory d) -> std::optional<std::string> {
        const char* p = g_get_user_special_dir(d);
        return p ? std::optional<std::string>(p) : std::nullopt;
    };
    // Each name maps to a GLib user directory. "app" names add the application identifier, so
    // "appLog" is the data dir joined with the identifier and "logs", and an unrecognised name
    // gives nullopt.
    const std::string home = g_get_home_dir();
    if (name == "home") return home;
    if (name == "config") return g_get_user_config_dir();
    // "data" and "localData" resolve to the same directory, as do "appData" and "appLocalData".
    if (name == "data" || name == "localData") return g_get_user_data_dir();
    if (name == "cache") return g_get_user_cache_dir();
    if (name == "temp") return g_get_tmp_dir();
    if (name == "runtime") return g_get_user_runtime_dir();
    if (name == "appConfig") return paths::join({g_get_user_config_dir(), identifier});
    if (name == "appData" || name == "appLocalData")
        return paths::join({g_get_user_data_dir(), identifier});
    if (name == "appCache") return paths::join({g_get_user_cache_dir(), identifier});
    if (name == "appLog") return paths::join({g_get_user_data_dir(), identifier, "logs"});
    if (name == "desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
    if (name == "document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture") return user_dir(G_USER_DIRECTORY_PICTURES);
    if (name == "audio") return user_dir(G_USER_DIRECTORY_MUSIC);
    if (name == "video") return user_dir(G_USER_DIRECTORY_VIDEOS);
    if (name == "public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "template") return user_dir(G_USER_DIRECTORY_TEMPLATES);
    return std::nullopt;
}

Result<Json, std::string> open_url(BuiltinContext& ctx, const Json& args) {
    const auto url = string_arg(args, "url");
    if (!url) return err(url.error());
    bool allowed = false;
    // The url must match at least one glob of the configured opener scope, so an empty scope
    // refuses every url.
    for (const auto& glob : ctx.config().opener_scope) allowed = allowed || glob_match(glob, *url);
    if (!allowed) return err(std::string("Not allowed to open url"));
    GError* error = nullptr;
    // The desktop's default handler for the URI is launched. GLib's message is copied before the
    // error is freed.
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return err("Failed to open url: " + text);
    }
    return Json(nullptr);
}

Result<Json, std::string> reveal_item(BuiltinContext&, const Json& args) {
    std::vector<std::string> items;
    // A string "path" takes precedence, and "paths" is read only when "path" is absent or not a
    // string.
    if (auto one = string_arg(args, "path")) {
        items.push_back(*one);
    } else if (auto many = strings_arg(args, "paths")) {
        items = *many;
    } else {
        return err(std::string("missing required key path"));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& item : items) {
        // A single relative path fails the whole call before anything is shown.
        if (!paths::is_absolute(item)) return err("path is not absolute: " + item);
        GCharsPtr uri(g_filename_to_uri(item.c_str(), nullptr, nullptr));
        // An item GLib cannot turn into a file URI is left out of the list without an error.
        if (uri) g_variant_builder_add(&uris, "s", uri.get());
    }
    GError* error = nullptr;
    // First tries the session bus FileManager1 service, waiting up to 5000 ms for its ShowItems
    // reply.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus) {
        // Passing the builder for the "as" argument makes g_variant_new end it, which is why it is
        // cleared by hand only when there is no bus.
        GVariant* result = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        // The reply carries nothing useful, so it is released and success is reported.
        if (result) {
            g_variant_unref(result);
            return Json(nullptr);
        }
    } else {
        g_variant_builder_clear(&uris);
    }
    // An error from either the bus connection or the call is discarded before the fallback.
    g_clear_error(&error);
    // No file manager service: open the folder that holds the first item.
    GCharsPtr uri(g_filename_to_uri(paths::dirname(items.front()).c_str(), nullptr, nullptr));
    // The fallback opens the parent folder of the first item only. "invalid path" covers a folder
    // GLib could not turn into a URI.
    if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        std::string text = error ? error->message : "invalid path";
        g_clear_error(&error);
        return err("Failed to reveal item: " + text);
    }
    return Json(nullptr);
}

// Built once on first use and keyed by the full call name. The transparent comparator lets lookups
// compare without building a key.
const std::map<std::string, Fn, std::less<>>& table() {
    static const std::map<std::string, Fn, std::less<>> fns = {
        // application
        {"plugin:app|name",
         [](auto& c, auto&) { return Result<Json, std::string>(c.config().product_name); }},
        {"plugin:app|version",
         [](auto& c, auto&) { return Result<Json, std::string>(c.config().version); }},
        {"plugin:app|identifier",
         [](auto& c, auto&) { return Result<Json, std::string>(c.config().identifier); }},
        {"plugin:app|shell_version",
         [](auto&, auto&) {
             // Reports the runtime WebKitGTK library version as "major.minor.micro".
             return Result<Json, std::string>(std::to_string(webkit_get_major_version()) + "." +
                                              std::to_string(webkit_get_minor_version()) + "." +
                                              std::to_string(webkit_get_micro_version()));
         }},
        // events
        {"plugin:event|listen", listen},
        {"plugin:event|unlisten", unlisten},
        {"plugin:event|emit", [](auto& c, auto& a) { return emit_event(c, a, false); }},
        {"plugin:event|emit_to", [](auto& c, auto& a) { return emit_event(c, a, true); }},
        // windows
        {"plugin:window|get_all_windows",
         [](auto& c, auto&) { return Result<Json, std::string>(Json(window_labels(c))); }},
        {"plugin:window|title",
         [](auto& c, auto&) {
             // A window without a title reports an empty string.
             const char* t = gtk_window_get_title(native_window(c));
             return Result<Json, std::string>(std::string(t ? t : ""));
         }},
        {"plugin:window|theme",
         [](auto&, auto&) {
             // The theme is "dark" when the prefer-dark setting is on or the theme name contains
             // "dark" or "Dark", and "light" otherwise.
             gboolean dark = FALSE;
             GCharsPtr theme;
             char* name = nullptr;
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                          "gtk-theme-name", &name, nullptr);
             // theme takes ownership of the string g_object_get allocated, so it is freed when the
             // lambda ends.
             theme.reset(name);
             const bool is_dark =
                 dark || (theme && std::string(theme.get()).find("dark") != std::string::npos) ||
                 (theme && std::string(theme.get()).find("Dark") != std::string::npos);
             return Result<Json, std::string>(is_dark ? "dark" : "light");
         }},
        {"plugin:window|scale_factor",
         [](auto& c, auto&) { return Result<Json, std::string>(scale_of(native_window(c))); }},
        {"plugin:window|inner_position",
         [](auto& c, auto&) {
             GtkWindow* w = native_window(c);
             int x = 0, y = 0;
             // The inner position is the client area's origin on screen. It stays (0, 0) while the
             // window is unrealized.
             if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
                 gdk_window_get_origin(gdk, &x, &y);
             return Result<Json, std::string>(position_json(x, y, scale_of(w)));
         }},
        {"plugin:window|outer_position",
         [](auto& c, auto&) {
             GtkWindow* w = native_window(c);
             GdkRectangle r{};
             // Frame extents include the decorations, so outer position and size can differ from
             // the inner ones.
             if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
                 gdk_window_get_frame_extents(gdk, &r);
             return Result<Json, std::string>(position_json(r.x, r.y, scale_of(w)));
         }},
        {"plugin:window|inner_size",
         [](auto& c, auto&) {
             GtkWindow* w = native_window(c);
             int width = 0, height = 0;
             // GTK gives a logical size here, which size_json then scales to physical pixels.
             gtk_window_get_size(w, &width, &height);
             return Result<Json, std::string>(size_json(width, height, scale_of(w)));
         }},
        {"plugin:window|outer_size",
         [](auto& c, auto&) {
             GtkWindow* w = native_window(c);
             GdkRectangle r{};
             if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
                 gdk_window_get_frame_extents(gdk, &r);
             return Result<Json, std::string>(size_json(r.width, r.height, scale_of(w)));
         }},
        {"plugin:window|is_fullscreen",
         [](auto& c, auto&) {
             // Read from the GDK state bits, so an unrealized window reports false.
             return Result<Json, std::string>(
                 (gdk_state(native_window(c)) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
         }},
        {"plugin:window|is_minimized",
         [](auto& c, auto&) {
             return Result<Json, std::string>(
                 (gdk_state(native_window(c)) & GDK_WINDOW_STATE_ICONIFIED) != 0);
         }},
        {"plugin:window|is_maximized",
         [](auto& c, auto&) {
             return Result<Json, std::string>(gtk_window_is_maximized(native_window(c)) != FALSE);
         }},
        {"plugin:window|is_focused",
         [](auto& c, auto&) {
             return Result<Json, std::string>(gtk_window_is_active(native_window(c)) != FALSE);
         }},
        {"plugin:window|is_decorated",
         [](auto& c, auto&) {
             return Result<Json, std::string>(gtk_window_get_decorated(native_window(c)) != FALSE);
         }},
        {"plugin:window|is_resizable",
         [](auto& c, auto&) {
             return Result<Json, std::string>(gtk_window_get_resizable(native_window(c)) != FALSE);
         }},
        {"plugin:window|is_maximizable",
         [](auto& c, auto&) {
             // Maximizable is answered with resizability, the same test internal_toggle_maximize
             // applies before acting.
             return Result<Json, std::string>(gtk_window_get_resizable(native_window(c)) != FALSE);
         }},
        {"plugin:window|is_minimizable",
         [](auto&, auto&) { return Result<Json, std::string>(true); }},
        {"plugin:window|is_closable",
         [](auto& c, auto&) {
             return Result<Json, std::string>(gtk_window_get_deletable(native_window(c)) != FALSE);
         }},
        {"plugin:window|is_visible",
         [](auto& c, auto&) {
             return Result<Json, std::string>(gtk_widget_is_visible(GTK_WIDGET(native_window(c))) !=
                                              FALSE);
         }},
        {"plugin:window|is_enabled",
         [](auto& c, auto&) {
             return Result<Json, std::string>(
                 gtk_widget_is_sensitive(GTK_WIDGET(native_window(c))) != FALSE);
         }},
        {"plugin:window|is_always_on_top",
         [](auto& c, auto&) {
             return Result<Json, std::string>(
                 (gdk_state(native_window(c)) & GDK_WINDOW_STATE_ABOVE) != 0);
         }},
        {"plugin:window|current_monitor",
         [](auto& c, auto&) {
             GtkWidget* w = GTK_WIDGET(native_window(c));
             GdkWindow* gdk = gtk_widget_get_window(w);
             // A window with no GdkWindow yet has no monitor to report, so the result is null.
             if (!gdk) return Result<Json, std::string>(nullptr);
             return Result<Json, std::string>(
                 monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(w), gdk)));
         }},
        {"plugin:window|primary_monitor",
         [](auto&, auto&) {
             return Result<Json, std::string>(
                 monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
         }},
        {"plugin:window|available_monitors",
         [](auto&, auto&) {
             GdkDisplay* d = gdk_display_get_default();
             Json list = Json::array();
             // Monitors are listed in display order, each converted by monitor_json.
             for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
                 list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
             return Result<Json, std::string>(list);
         }},
        {"plugin:window|monitor_from_point",
         [](auto&, auto& a) {
             // x and y must both be numbers in physical pixels. Fractions are truncated toward
             // zero.
             if (!a.is_object() || !a.contains("x") || !a.contains("y") || !a["x"].is_number() ||
                 !a["y"].is_number())
                 return Result<Json, std::string>(err(std::string("missing required key x or y")));
             GdkDisplay* d = gdk_display_get_default();
             const int x = static_cast<int>(a["x"].template get<double>());
             const int y = static_cast<int>(a["y"].template get<double>());
             for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
                 GdkMonitor* m = gdk_display_get_monitor(d, i);
                 GdkRectangle r{};
                 gdk_monitor_get_geometry(m, &r);
                 const int s = gdk_monitor_get_scale_factor(m);
                 // The logical monitor rectangle is scaled by that monitor's factor before the
                 // test. A monitor at x 1920, width 1920, scale 2 covers physical x 3840 to 7679.
                 // The first match wins, and no match gives null.
                 if (x >= r.x * s && x < (r.x + r.width) * s && y >= r.y * s &&
                     y < (r.y + r.height) * s)
                     return Result<Json, std::string>(monitor_json(m));
             }
             return Result<Json, std::string>(nullptr);
         }},
        {"plugin:window|cursor_position",
         [](auto& c, auto&) {
             GdkDisplay* d = gdk_display_get_default();
             GdkSeat* seat = gdk_display_get_default_seat(d);
             GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
             // With no seat or pointer device the call fails instead of returning a position.
             if (!pointer) return Result<Json, std::string>(err(std::string("no pointer device")));
             int x = 0, y = 0;
             // The pointer position is scaled by the calling window's factor, not by the factor of
             // the monitor under the pointer.
             gdk_device_get_position(pointer, nullptr, &x, &y);
             return Result<Json, std::string>(position_json(x, y, scale_of(native_window(c))));
         }},
        {"plugin:window|internal_toggle_maximize",
         [](auto& c, auto&) {
             GtkWindow* w = native_window(c);
             // Non-resizable windows are left unchanged, and every branch returns null.
             if (gtk_window_get_resizable(w)) {
                 if (gtk_window_is_maximized(w)) {
                     gtk_window_unmaximize(w);
                 } else {
                     gtk_window_maximize(w);
                 }
             }
             return Result<Json, std::string>(nullptr);
         }},
        // webviews
        {"plugin:webview|get_all_webviews",
         [](auto& c, auto&) {
             Json list = Json::array();
             // Each window holds one webview labelled like the window, so both labels are the
             // same.
             for (const auto& label : window_labels(c))
                 list.push_back({{"label", label}, {"windowLabel", label}});
             return Result<Json, std::string>(list);
         }},
        {"plugin:webview|webview_position",
         [](auto& c, auto&) {
             int x = 0, y = 0;
             // The webview's offset inside its window, computed in logical units and then scaled.
             gtk_widget_translate_coordinates(GTK_WIDGET(native_view(c)),
                                              GTK_WIDGET(native_window(c)), 0, 0, &x, &y);
             return Result<Json, std::string>(position_json(x, y, scale_of(native_window(c))));
         }},
        {"plugin:webview|webview_size",
         [](auto& c, auto&) {
             // The webview's allocated widget size, scaled by its window's factor.
             GtkAllocation a{};
             gtk_widget_get_allocation(GTK_WIDGET(native_view(c)), &a);
             return Result<Json, std::string>(
                 size_json(a.width, a.height, scale_of(native_window(c))));
         }},
        {"plugin:webview|print",
         [](auto& c, auto&) {
             // Runs the print dialog for this webview's content on its window. The operation
             // object is released when the lambda ends.
             GObjectPtr<WebKitPrintOperation> op(webkit_print_operation_new(native_view(c)));
             webkit_print_operation_run_dialog(op.get(), native_window(c));
             return Result<Json, std::string>(nullptr);
         }},
        // paths
        {"plugin:path|resolve_directory",
         [](auto& c, auto& a) -> Result<Json, std::string> {
             const auto dir = string_arg(a, "directory");
             if (!dir) return err(dir.error());
             const auto base = base_directory(*dir, c.config().identifier);
             if (!base) return err("unknown or unavailable directory " + *dir);
             // An optional string "path" is joined under the base directory, and a "path" of any
             // other type is ignored.
             if (a.contains("path") && a["path"].is_string())
                 return Json(paths::join({*base, a["path"].template get<std::string>()}));
             return Json(*base);
         }},
        {"plugin:path|resolve",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto parts = strings_arg(a, "paths");
             if (!parts) return err(parts.error());
             // Relative parts resolve against the process's current directory, whose GLib string
             // GCharsPtr frees.
             GCharsPtr cwd(g_get_current_dir());
             return Json(paths::resolve(*parts, cwd.get()));
         }},
        {"plugin:path|normalize",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto p = string_arg(a, "path");
             if (!p) return err(p.error());
             return Json(paths::normalize(*p));
         }},
        {"plugin:path|join",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto parts = strings_arg(a, "paths");
             if (!parts) return err(parts.error());
             return Json(paths::join(*parts));
         }},
        {"plugin:path|dirname",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto p = string_arg(a, "path");
             if (!p) return err(p.error());
             return Json(paths::dirname(*p));
         }},
        {"plugin:path|extname",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto p = string_arg(a, "path");
             if (!p) return err(p.error());
             return Json(paths::extname(*p));
         }},
        {"plugin:path|basename",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto p = string_arg(a, "path");
             if (!p) return err(p.error());
             const auto ext = string_arg(a, "ext");
             // A missing or non-string "ext" is passed on as an empty extension.
             return Json(paths::basename(*p, ext ? *ext : std::string()));
         }},
        {"plugin:path|is_absolute",
         [](auto&, auto& a) -> Result<Json, std::string> {
             const auto p = string_arg(a, "path");
             if (!p) return err(p.error());
             return Json(paths::is_absolute(*p));
         }},
        // opener
        {"plugin:opener|open_url", open_url},
        {"plugin:opener|reveal_item_in_dir", reveal_item},
    };
    return fns;
}

}  // namespace

Result<Json, std::string> call_builtin(BuiltinContext& ctx, const std::string& name,
                                       const Payload& payload) {
    // The name is looked up first, so an unknown name gets "not found" whatever its payload.
    const auto it = table().find(name);
    if (it == table().end()) return err("Command " + name + " not found");
    // Every built-in takes only a JSON payload; the bytes alternative is refused.
    const auto* args = std::get_if<Json>(&payload);
    if (!args) return err("command " + name + " does not take a bytes payload");
    // Checked before every built-in, even those that never touch the window, so the table's
    // functions can use native_window and native_view without null checks.
    if (!native_window(ctx) || !native_view(ctx)) return err(std::string("the window is gone"));
    return it->second(ctx, *args);
}

}  // namespace zuna::shell::gtk
