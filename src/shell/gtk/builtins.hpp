// The shell's built-in page functions (window queries, events, paths, opener...).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace zuna::shell::gtk {

struct BuiltinContext {
    App& app;
    Window& window;          // the calling page's window
    const std::string& url;  // the calling page's address
    const Config& config() const;
};

// Runs an offered built-in function; the error is the text the page receives.
Result<Json, std::string> call_builtin(BuiltinContext& ctx, const std::string& name,
                                       const Payload& payload);

// Parts that live beside the app's state.
Result<Json, std::string> listen(BuiltinContext& ctx, const Json& args);
Result<Json, std::string> unlisten(BuiltinContext& ctx, const Json& args);
Result<Json, std::string> emit_event(BuiltinContext& ctx, const Json& args, bool to_target);
GtkWindow* native_window(BuiltinContext& ctx);
WebKitWebView* native_view(BuiltinContext& ctx);
std::vector<std::string> window_labels(BuiltinContext& ctx);

}  // namespace zuna::shell::gtk
