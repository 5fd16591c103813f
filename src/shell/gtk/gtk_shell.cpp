// The web-view shell on GTK 3 and WebKitGTK 4.1: windows, the local origin, the page bridge,
// events to pages, the built-in functions and the run loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/json_value.hpp"
#include "shell/functions.hpp"
#include "shell/gtk/builtins.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/shell.hpp"
#include "shell/task_pool.hpp"

namespace zuna::resources {
// Script sources for the page bridge, passed to WebKit as C strings in build_window, so each must
// end in a NUL byte: the relay goes into the isolated world, the page script into the page's own
// world.
extern const unsigned char bridge_page_js[];
extern const unsigned char bridge_relay_js[];
}  // namespace zuna::resources

namespace zuna::shell::gtk {
namespace {

// The isolated script world of the relay and the name of its message handler.
constexpr const char* kWorld = "zuna";
// Name registered with the content manager for kWorld; the signal detail
// "script-message-with-reply-received::zunaIpc" in build_window spells the same name, so both must
// change together.
constexpr const char* kHandler = "zunaIpc";

// Compact one-line JSON text (indent -1); invalid UTF-8 in strings is replaced instead of
// throwing, so dumping a page-supplied value does not raise.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The same for Answer values sent back to the relay.
std::string dump(const Answer& value) {
    return value.dump(-1, ' ', false, Answer::error_handler_t::replace);
}

// Accepts only non-empty names of ASCII letters, digits and `-` `/` `:` `_`; e.g. "app:ready"
// passes, "" and "a b" fail. Listeners are later matched to these names by exact string equality
// in deliver.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

class GtkApp;

// One shell window: a GTK toplevel holding one web view. The GTK and WebKit pointers are borrowed
// and nulled by window_destroyed, so every query checks window_ first and returns an error once
// the window is gone.
class GtkWin final : public Window {
  public:
    GtkWin(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    ~GtkWin() override = default;

    const std::string& label() const override { return label_; }

    Status<std::string> maximize() override {
        if (!window_) return err(std::string("the window is gone"));
        gtk_window_maximize(window_);
        return {};
    }
    // GTK's integer scale factor, e.g. 2 on a doubled display; inner_size and outer_position
    // multiply by it to turn GTK's logical units into physical pixels.
    Result<double, std::string> scale_factor() const override {
        if (!window_) return err(std::string("the window is gone"));
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    }
    Result<bool, std::string> is_maximized() const override {
        if (!window_) return err(std::string("the window is gone"));
        return gtk_window_is_maximized(window_) != FALSE;
    }
    // e.g. a logical 800x600 window at scale 2 is reported as 1600x1200.
    Result<PhysicalSize, std::string> inner_size() const override {
        if (!window_) return err(std::string("the window is gone"));
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return PhysicalSize{static_cast<std::uint32_t>(w * scale),
                            static_cast<std::uint32_t>(h * scale)};
    }
    Result<PhysicalPosition, std::string> outer_position() const override {
        if (!window_) return err(std::string("the window is gone"));
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    }
    // Handlers accumulate; the class offers no way to remove one, and fire calls them in
    // registration order.
    void on_event(std::function<void(Window&, WindowEvent)> handler) override {
        handlers_.push_back(std::move(handler));
    }

    // Runs each handler synchronously on the GTK thread from the signal callbacks; a throwing
    // handler stops the remaining ones, and the callback's catch swallows the exception.
    void fire(WindowEvent event) {
        for (auto& h : handlers_) h(*this, event);
    }

    // These fields are public because the free C callbacks and the built-ins in this file reach
    // into them directly.
    GtkApp& app_;
    std::string label_;
    GtkWindow* window_ = nullptr;  // owned by GTK; cleared on destroy
    WebKitWebView* view_ = nullptr;
    // Owned here, so the content manager and its registered handler stay alive with the GtkWin
    // even after the view is destroyed.
    GObjectPtr<WebKitUserContentManager> content_;
    std::vector<std::function<void(Window&, WindowEvent)>> handlers_;
    // Cleared when a new document commits; deliver sends an event to a window only if this map
    // holds that name. Ids come from the app-wide counter, so they are unique across windows.
    std::map<std::int64_t, std::string> listeners_;  // listener id -> event, of the current page
    // Sentinels that no real size or position equals, so the first configure-event fires both
    // Resized and Moved.
    int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
};

// Must be owned by a shared_ptr, as run does, because emit uses weak_from_this so that queued jobs
// do nothing once the app is gone.
class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
  public:
    // At least two workers, even when hardware_concurrency reports 0 or 1.
    GtkApp(Config config, CommandHandler handler)
        : config_(std::move(config)),
          handler_(std::move(handler)),
          pool_(new TaskPool(std::max(2u, std::thread::hardware_concurrency()))) {}

    // Must run after gtk_init_check and before build_window: it creates the web context every view
    // is attached to.
    Status<std::string> init();

    void emit(const std::string& event, const Json& payload) override;
    void spawn(std::function<void()> task) override { pool_->spawn(std::move(task)); }
    std::optional<std::string> config_dir() const override;
    Result<Window*, std::string> build_window(const WindowOptions& options) override;
    // Finds by exact label, including windows already destroyed, since their GtkWin stays in the
    // map.
    Window* window(std::string_view label) override {
        const auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }

    void deliver(const std::string& event, const std::string& payload_text,
                 std::optional<std::string> target);
    void handle_call(GtkWin& win, const std::string& url, const std::string& request,
                     WebKitScriptMessageReply* reply, JSCContext* context);
    void dispatch(GtkWin& win, const std::string& url, Call& call);
    void serve_asset(WebKitURISchemeRequest* request);
    void window_destroyed(GtkWin* win);

    const Config& config() const { return config_; }
    // Pre-increment, so the first id is 1 and 0 is never handed out.
    std::int64_t next_listener_id() { return ++listener_ids_; }
    std::map<std::string, std::unique_ptr<GtkWin>, std::less<>>& windows() { return windows_; }

    // Returned by run once gtk_main ends; set to 101 when the setup step fails.
    int exit_status = 0;

  private:
    Config config_;
    CommandHandler handler_;
    TaskPool* pool_;  // lives for the whole process: its workers are detached
    GObjectPtr<WebKitWebContext> context_;
    std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows_;
    std::int64_t listener_ids_ = 0;
};

// --- local origin ----------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // Exceptions must not cross into the C caller; any throw finishes the request with a generic
    // error, so WebKit still gets an answer.
    try {
        static_cast<GtkApp*>(data)->serve_asset(request);
    } catch (...) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

// Serves the embedded assets for the zuna scheme. Paths match exactly: "/app.js" returns that
// asset, while "/" or "/settings" fall back to "/index.html" when no asset has that path.
void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const Asset* found = nullptr;
    const Asset* index = nullptr;
    // Scans every asset; with duplicate paths the last match wins.
    for (const auto& asset : config_.assets) {
        if (asset.path == path) found = &asset;
        if (asset.path == "/index.html") index = &asset;
    }
    if (!found) found = index;  // "/" and any path without a file of its own
    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the asset's bytes in place with no destroy function, so config_.assets must
    // outlive the response; it is a member of the app.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        found->bytes.data(), static_cast<gssize>(found->bytes.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(found->bytes.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), found->mime.c_str());
    // Asks WebKit not to cache the response, so each load reads the asset again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- page bridge -----------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    // data is the GtkWin registered in build_window; it stays allocated after its window is
    // destroyed, so the pointer remains valid.
    auto* win = static_cast<GtkWin*>(data);
    try {
        // The relay sends one string: the caller's URL, a newline, then the JSON request. Any
        // other shape is refused here.
        if (!jsc_value_is_string(message)) {
            webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
            return TRUE;
        }
        GCharsPtr text(jsc_value_to_string(message));
        const std::string_view all(text.get());
        const auto newline = all.find('\n');
        if (newline == std::string_view::npos) {
            webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
            return TRUE;
        }
        win->app_.handle_call(*win, std::string(all.substr(0, newline)),
                              std::string(all.substr(newline + 1)), reply,
                              jsc_value_get_context(message));
    } catch (...) {
        webkit_script_message_reply_return_error_message(reply, "internal error");
    }
    // TRUE tells WebKit this handler answers the message; every path above has either replied or
    // handed the reply on to handle_call.
    return TRUE;
}

// Answers the relay with {"id", "ok", "value" | "error"} as JSON text.
class RelayReply {
  public:
    // Takes its own references to the reply and the JS context, so the answer can be sent later,
    // whenever the last Reply holding this object lets go.
    RelayReply(WebKitScriptMessageReply* reply, JSCContext* context, Json id)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          id_(std::move(id)) {}
    RelayReply(const RelayReply&) = delete;
    RelayReply& operator=(const RelayReply&) = delete;
    // Guarantees one answer per call: if nobody resolved or rejected before the last owner dropped
    // it, the page receives an error.
    ~RelayReply() {
        if (!sent_) send(false, "the call was dropped");
        webkit_script_message_reply_unref(reply_);
    }

    // Later sends are ignored, so a second resolve, or a reject after resolve, has no effect. For
    // id 7 the text is {"id":7,"ok":true,"value":...}.
    void send(bool ok, const Answer& value) {
        if (sent_) return;
        sent_ = true;
        Answer answer = {{"id", Answer(id_)}, {"ok", ok}, {ok ? "value" : "error", value}};
        // The answer travels to the relay as a JSON string, not as a JS object.
        GObjectPtr<JSCValue> text(jsc_value_new_string(context_.get(), dump(answer).c_str()));
        webkit_script_message_reply_return_value(reply_, text.get());
    }

  private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
    Json id_;
    bool sent_ = false;
};

// Builds the RelayReply before any validation, so even a malformed request gets an answer carrying
// its id, then fills the Call's payload and hands it to dispatch.
void GtkApp::handle_call(GtkWin& win, const std::string& url, const std::string& request_text,
                         WebKitScriptMessageReply* raw_reply, JSCContext* context) {
    std::shared_ptr<RelayReply> relay;
    try {
        auto parsed = json::parse(request_text);
        Json id = nullptr;
        // The id is echoed back unchanged; unparsable text, or an object without "id", is answered
        // with id null.
        if (parsed && parsed->is_object() && parsed->contains("id")) id = (*parsed)["id"];
        relay = std::make_shared<RelayReply>(raw_reply, context, id);
        // The Reply holds the relay through a shared_ptr, so a handler that keeps the call's reply
        // can answer after this function returns.
        Reply reply([relay](bool ok, const Answer& value) { relay->send(ok, value); });
        if (!parsed || !parsed->is_object() || !parsed->contains("cmd") ||
            !(*parsed)["cmd"].is_string()) {
            return reply.reject("invalid IPC request");
        }
        const Json& req = *parsed;
        // The payload starts as JSON null, which is what the call receives when neither "bytes"
        // nor "args" is present.
        Call call{req["cmd"].get<std::string>(), Json(nullptr), std::move(reply)};
        // "bytes" takes precedence over "args": each element must be an unsigned integer up to
        // 255, so [0,255] passes while [256], [-1] or [1.5] rejects the whole call.
        if (const auto bytes = req.find("bytes"); bytes != req.end()) {
            Bytes raw;
            if (!bytes->is_array()) return call.reply.reject("invalid IPC request");
            for (const auto& b : *bytes) {
                if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                    return call.reply.reject("invalid IPC request");
                raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
            }
            call.payload = std::move(raw);
        } else if (const auto args = req.find("args"); args != req.end()) {
            call.payload = *args;
        }
        // From here dispatch is responsible for answering, now or later, through call.reply.
        dispatch(win, url, call);
    } catch (...) {
        // Exceptions stop here, before the C callback; the page gets one answer either way.
        if (relay) {
            relay->send(false, "internal error");
        } else {
            webkit_script_message_reply_return_error_message(raw_reply, "internal error");
        }
    }
}

// The ACL check comes first, so a refused name is rejected even when it is a built-in or an app
// command. Built-ins run only on an explicit Allowed verdict; any other verdict falls through to
// the app handler.
void GtkApp::dispatch(GtkWin& win, const std::string& url, Call& call) {
    const auto verdict = check(config_.acl, url, win.label(), call.name);
    if (verdict == Verdict::NotAllowed) return call.reply.reject(not_allowed_text(call.name));
    if (verdict == Verdict::Allowed && offered_functions().contains(call.name)) {
        BuiltinContext ctx{*this, win, url};
        auto result = call_builtin(ctx, call.name, call.payload);
        if (result) {
            call.reply.resolve(*result);
        } else {
            call.reply.reject(result.error());
        }
        return;
    }
    // Names starting with "plugin:" never reach the app handler and end as not found; a handler
    // returning true has taken the call and answers it through call.reply.
    if (!call.name.starts_with("plugin:") && handler_ && handler_(call)) return;
    call.reply.reject(not_found_text(call.name));
}

// --- events ----------------------------------------------------------------------------------

struct EmitJob {
    // Weak, so a job that runs after the app is gone delivers nothing.
    std::weak_ptr<GtkApp> app;
    std::string event;
    std::string payload;
    std::optional<std::string> target;
};

// Callable from any thread: the payload is dumped now and delivery is queued on the default main
// context, running on the GTK thread; when the caller already owns that context,
// g_main_context_invoke_full runs it at once.
void GtkApp::emit(const std::string& event, const Json& payload) {
    auto* job = new EmitJob{weak_from_this(), event, dump(payload), std::nullopt};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<EmitJob*>(data);
            try {
                // Exceptions are swallowed because this lambda is called from C; the destroy
                // notify frees the job either way.
                if (auto app = job->app.lock()) app->deliver(job->event, job->payload, job->target);
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<EmitJob*>(data); });
}

// Builds one script and runs it in the relay's world of each matching window. payload_text must
// already be JSON; the message is quoted again as a JS string, e.g. event "x", payload 1 gives
// window.__zunaDeliver("{\"event\":\"x\",\"payload\":1}").
void GtkApp::deliver(const std::string& event, const std::string& payload_text,
                     std::optional<std::string> target) {
    const std::string message =
        "{\"event\":" + dump(Json(event)) + ",\"payload\":" + payload_text + "}";
    const std::string script = "window.__zunaDeliver(" + dump(Json(message)) + ")";
    for (auto& [label, win] : windows_) {
        // Skips destroyed windows and, when a target is given, every window whose label is not
        // exactly the target.
        if (!win->view_ || (target && *target != label)) continue;
        bool listening = false;
        // A window gets the script once, however many of its listeners name the event.
        for (const auto& [id, name] : win->listeners_) listening = listening || name == event;
        if (!listening) continue;
        // No callback is passed, so failures of the delivered script are not reported here.
        webkit_web_view_evaluate_javascript(win->view_, script.c_str(),
                                            static_cast<gssize>(script.size()), kWorld, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

// --- windows ---------------------------------------------------------------------------------

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    // configure-event arrives for many changes; comparing with the last values turns it into
    // Resized or Moved only when size or position actually changed.
    auto* win = static_cast<GtkWin*>(data);
    try {
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(win->window_, &w, &h);
        gtk_window_get_position(win->window_, &x, &y);
        if (w != win->last_width_ || h != win->last_height_) {
            win->last_width_ = w;
            win->last_height_ = h;
            win->fire(WindowEvent::Resized);
        }
        if (x != win->last_x_ || y != win->last_y_) {
            win->last_x_ = x;
            win->last_y_ = y;
            win->fire(WindowEvent::Moved);
        }
    } catch (...) {
    }
    // FALSE lets GTK continue its normal handling of the event.
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    try {
        // Handlers are told of the close but cannot cancel it.
        static_cast<GtkWin*>(data)->fire(WindowEvent::CloseRequested);
    } catch (...) {
    }
    return FALSE;  // the close goes on
}

// Runs when GTK destroys the toplevel, whether the user closed it or run destroyed it after a
// failed setup.
void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    win->app_.window_destroyed(win);
}

// Quits the main loop once no window in the map still has a live toplevel.
void GtkApp::window_destroyed(GtkWin* win) {
    win->window_ = nullptr;
    win->view_ = nullptr;
    // The GtkWin stays allocated: pending callbacks may still name it. It is freed with the app.
    bool any_left = false;
    for (auto& [label, w] : windows_) any_left = any_left || w->window_ != nullptr;
    // gtk_main then returns and run returns exit_status.
    if (!any_left) gtk_main_quit();
}

// WEBKIT_LOAD_COMMITTED marks the new document replacing the old one, so the previous page's
// listeners are dropped then.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWin*>(data)->listeners_.clear();
}

// No second window: page scripts get the default browser through the bridge instead.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Returning null refuses to create the requested web view.
    return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    // Items that would open a new window have nowhere to go.
    for (GList* l = webkit_context_menu_get_items(menu); l;) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        // Advancing before removing keeps the walk going after the current item leaves the list.
        l = l->next;
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            // Download items are removed along with the new-window ones.
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                webkit_context_menu_remove(menu, item);
                break;
            default:
                break;
        }
    }
    // FALSE lets WebKit show the trimmed menu.
    return FALSE;
}

// Labels must be unique, and destroyed windows keep theirs, so a label cannot be reused. Builds
// the content manager and scripts, then the view, toplevel and signals, loads the page, and only
// then stores the window.
Result<Window*, std::string> GtkApp::build_window(const WindowOptions& options) {
    if (window(options.label)) return err("a window labelled `" + options.label + "` exists");
    auto win = std::make_unique<GtkWin>(*this, options.label);

    win->content_.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* content = win->content_.get();
    // The handler is registered for kWorld, so it is reachable from scripts in that world, where
    // the relay runs.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                                kWorld)) {
        return err(std::string("cannot register the page bridge"));
    }
    // The GtkWin pointer stays valid for the signal's lifetime because GtkWin objects are kept
    // until the app is freed.
    g_signal_connect(content, "script-message-with-reply-received::zunaIpc",
                     G_CALLBACK(on_script_message), win.get());
    // Every script goes into the top frame only, at document start, before the page's own scripts;
    // with a world it runs isolated, without one in the page's world.
    auto add_script = [&](const char* source, const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                     world, nullptr, nullptr)
                  : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                           nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference to the script.
        webkit_user_script_unref(script);
    };
    // Order is fixed: relay, then the bridge page script, then the window's optional init script.
    add_script(reinterpret_cast<const char*>(resources::bridge_relay_js), kWorld);
    add_script(reinterpret_cast<const char*>(resources::bridge_page_js), nullptr);
    if (!options.init_script.empty()) add_script(options.init_script.c_str(), nullptr);

    // Developer tools, script-opened windows and swipe navigation are all off.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // Every view shares context_ from init, and with it the scheme handler, sandbox setting and
    // data and cookie storage.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    // The view keeps its own reference to the settings.
    g_object_unref(settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(options.width),
                                static_cast<int>(options.height));
    gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
    // Without a position the window manager places the window.
    if (options.position) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(options.position->first),
                        static_cast<int>(options.position->second));
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // From here window_ and view_ are borrowed pointers that on_destroy clears.
    win->window_ = GTK_WINDOW(window);
    win->view_ = view;
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), win.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), win.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), win.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), win.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), win.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), win.get());

    std::string uri = config_.dev_url ? *config_.dev_url : std::string("zuna://localhost");
    if (uri.ends_with('/')) uri.pop_back();
    uri += options.content_path.empty() || options.content_path.front() != '/'
               ? "/" + options.content_path
               : options.content_path;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));  // keys reach the page from the start

    Window* result = win.get();
    // The map owns the GtkWin from here; the returned pointer stays valid until the app is
    // destroyed.
    windows_.emplace(options.label, std::move(win));
    return result;
}

// Joins the user config directory with the identifier, e.g. "/home/u/.config" and "app.id" give
// "/home/u/.config/app.id"; nullopt when GLib reports no base.
std::optional<std::string> GtkApp::config_dir() const {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return std::nullopt;
    GCharsPtr dir(g_build_filename(base, config_.identifier.c_str(), nullptr));
    return std::string(dir.get());
}

// Names the program, then creates the single web context with per-identifier data and cache
// directories, the sandbox, a cookie file, the local scheme and the default icon. A failure stops
// run before any window is built.
Status<std::string> GtkApp::init() {
    g_set_application_name(config_.product_name.c_str());
    g_set_prgname(config_.identifier.c_str());

    GCharsPtr data_dir(
        g_build_filename(g_get_user_data_dir(), config_.identifier.c_str(), nullptr));
    GCharsPtr cache_dir(
        g_build_filename(g_get_user_cache_dir(), config_.identifier.c_str(), nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    // The context keeps its own reference to the data manager, so the local pointer can release it
    // at scope end.
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    // The window shows remote and foreign pages: keep web processes in the sandbox.
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    // Cookies persist in an SQLite file inside the data directory.
    GCharsPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies.get(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // The handler receives the app pointer with no destroy notify; the context is a member of the
    // app and is released with it.
    webkit_web_context_register_uri_scheme(context_.get(), "zuna", on_scheme_request, this,
                                           nullptr);
    // Remote pages may neither load nor link to local content.
    webkit_security_manager_register_uri_scheme_as_local(
        webkit_web_context_get_security_manager(context_.get()), "zuna");

    // With no icon bytes, GTK's default icon is kept.
    if (!config_.icon_png.empty()) {
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            config_.icon_png.data(), static_cast<gssize>(config_.icon_png.size()), nullptr));
        GError* error = nullptr;
        GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream.get(), nullptr, &error);
        if (!icon) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return err("cannot read the window icon: " + text);
        }
        // Becomes the icon of every window built afterwards.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    return {};
}

}  // namespace

// --- built-in functions that need the app ----------------------------------------------------

const Config& BuiltinContext::config() const {
    // The static_cast relies on the context's app being the GtkApp, which dispatch passes as
    // *this.
    return static_cast<GtkApp&>(app).config();
}

namespace {

// The "event" argument of the event functions, checked.
Result<std::string, std::string> event_argument(const Json& args) {
    // Shared check for listen and emit_event; the error text is what the page receives.
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
        return err(std::string("missing the event name"));
    auto event = args["event"].get<std::string>();
    if (!valid_event_name(event))
        return err(std::string(
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    return event;
}

}  // namespace

// Subscribes the calling window to an event name and returns the new listener id, which unlisten
// accepts.
Result<Json, std::string> listen(BuiltinContext& ctx, const Json& args) {
    auto named = event_argument(args);
    if (!named) return err(std::move(named).error());
    const std::string event = std::move(named).value();
    auto& app = static_cast<GtkApp&>(ctx.app);
    auto& win = static_cast<GtkWin&>(ctx.window);
    // A call that left the page just before it was replaced must not subscribe the next page.
    const auto caller = parse_url(ctx.url);
    const char* current_uri = win.view_ ? webkit_web_view_get_uri(win.view_) : nullptr;
    const auto current = parse_url(current_uri ? current_uri : "");
    if (!caller || !current || caller->scheme != current->scheme || caller->host != current->host ||
        caller->port != current->port) {
        return err(std::string("the page is being replaced"));
    }
    const auto id = app.next_listener_id();
    win.listeners_[id] = event;
    return Json(id);
}

// Unknown ids are ignored, so unlistening twice or after a page change still returns null.
Result<Json, std::string> unlisten(BuiltinContext& ctx, const Json& args) {
    if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_integer())
        return err(std::string("missing the listener id"));
    static_cast<GtkWin&>(ctx.window).listeners_.erase(args["eventId"].get<std::int64_t>());
    return Json(nullptr);
}

// Delivers synchronously on the calling thread, unlike App::emit. With to_target, the target is a
// label string or an object with a string "label"; anything else is an error.
Result<Json, std::string> emit_event(BuiltinContext& ctx, const Json& args, bool to_target) {
    auto named = event_argument(args);
    if (!named) return err(std::move(named).error());
    const std::string event = std::move(named).value();
    // A missing payload is delivered as null.
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    std::optional<std::string> target;
    if (to_target) {
        const Json t = args.contains("target") ? args["target"] : Json(nullptr);
        if (t.is_string()) {
            target = t.get<std::string>();
        } else if (t.is_object() && t.contains("label") && t["label"].is_string()) {
            target = t["label"].get<std::string>();
        } else {
            return err(std::string("missing the target"));
        }
    }
    static_cast<GtkApp&>(ctx.app).deliver(event, dump(payload), target);
    return Json(nullptr);
}

// Null after the window is destroyed, so callers must check.
GtkWindow* native_window(BuiltinContext& ctx) {
    return static_cast<GtkWin&>(ctx.window).window_;
}
WebKitWebView* native_view(BuiltinContext& ctx) {
    return static_cast<GtkWin&>(ctx.window).view_;
}

// Lists only windows whose toplevel still exists, in the map's label order.
std::vector<std::string> window_labels(BuiltinContext& ctx) {
    std::vector<std::string> labels;
    for (auto& [label, win] : static_cast<GtkApp&>(ctx.app).windows()) {
        if (win->window_) labels.push_back(label);
    }
    return labels;
}

// --- run -------------------------------------------------------------------------------------

Result<int, std::string> run(Config config, CommandHandler handler, SetupStep setup) {
    // Fails early without a display, then runs init and queues the setup step at high priority, so
    // it runs as soon as gtk_main starts, before default-priority sources.
    if (!gtk_init_check(nullptr, nullptr)) return err(std::string("cannot open the display"));
    auto app = std::make_shared<GtkApp>(std::move(config), std::move(handler));
    if (auto status = app->init(); !status) return err(std::move(status).error());

    struct Ready {
        std::shared_ptr<GtkApp> app;
        SetupStep setup;
    };
    // Ready keeps a strong app reference until the idle source is removed and its destroy notify
    // deletes it.
    auto* ready = new Ready{app, std::move(setup)};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Ready*>(data);
            Status<std::string> status;
            try {
                // Any exception from setup becomes an error status, so none escapes into the C
                // callback.
                status = r->setup(r->app);
            } catch (const std::exception& e) {
                status = err(std::string(e.what()));
            } catch (...) {
                status = err(std::string("unknown error"));
            }
            if (!status) {
                std::fprintf(stderr,
                             "Failed to setup app: error encountered during setup hook: %s\n",
                             status.error().c_str());
                // Windows built so far are destroyed before the main loop is told to stop, and run
                // then returns 101.
                r->app->exit_status = 101;
                for (auto& [label, win] : r->app->windows()) {
                    if (win->window_) gtk_widget_destroy(GTK_WIDGET(win->window_));
                }
                gtk_main_quit();
            } else if (r->app->windows().empty()) {
                gtk_main_quit();  // nothing to show: the program ends as if its last window closed
            }
            return G_SOURCE_REMOVE;
        },
        ready, [](gpointer data) { delete static_cast<Ready*>(data); });

    // Blocks until gtk_main_quit, from the last window closing or from the setup step.
    gtk_main();
    // app is still held here, so every GtkWin stays allocated until run returns.
    return app->exit_status;
}

}  // namespace zuna::shell::gtk

namespace zuna::shell {
// Public entry point; forwards to the GTK implementation.
Result<int, std::string> run(Config config, CommandHandler handler, SetupStep setup) {
    return gtk::run(std::move(config), std::move(handler), std::move(setup));
}
}  // namespace zuna::shell
