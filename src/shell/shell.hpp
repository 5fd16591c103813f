// The desktop web-view shell as the program sees it: page calls and events, windows, the
// task pool, paths and the run loop. src/shell/gtk/ holds the GTK + WebKitGTK backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/acl.hpp"

namespace zuna::shell {

using Json = nlohmann::json;
// Answers keep their members in the order they were built (records have a documented key order).
using Answer = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// What a page passed as a call's arguments: normally JSON, or raw bytes.
using Payload = std::variant<Json, Bytes>;

// The channel back to a page's promise. The first answer counts; later ones are ignored.
class Reply {
  public:
    using Sink = std::function<void(bool ok, const Answer& value)>;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}

    void resolve(const Answer& value) { answer(true, value); }
    void reject(const Answer& error) { answer(false, error); }
    bool answered() const { return answered_; }

  private:
    void answer(bool ok, const Answer& value) {
        if (answered_) return;
        answered_ = true;
        if (sink_) sink_(ok, value);
    }
    Sink sink_;
    bool answered_ = false;
};

// One call from a page that the permission check let through.
struct Call {
    std::string name;
    Payload payload;
    Reply reply;
};

// The program's command handler: answers the call and returns true, or leaves it unanswered
// and returns false when the name is not one of its commands.
using CommandHandler = std::function<bool(Call&)>;

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

enum class WindowEvent { Resized, Moved, CloseRequested };

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Status<std::string> maximize() = 0;
    virtual Result<double, std::string> scale_factor() const = 0;
    virtual Result<bool, std::string> is_maximized() const = 0;
    virtual Result<PhysicalSize, std::string> inner_size() const = 0;
    virtual Result<PhysicalPosition, std::string> outer_position() const = 0;
    // Called on the main thread on resize, move and close request; the close goes on.
    virtual void on_event(std::function<void(Window&, WindowEvent)> handler) = 0;
};

struct WindowOptions {
    std::string label;
    std::string content_path = "/";  // a path of the local origin
    std::string title;
    double width = 800;  // logical inner size
    double height = 600;
    std::optional<std::pair<double, double>> position;  // logical, of the outer frame
    bool resizable = true;
    std::string init_script;  // top-level documents only, before the page's scripts
};

// The running application. Handles (AppHandle) are cheap to copy; emit and spawn may be used
// from any thread, the rest only on the main thread.
class App {
  public:
    virtual ~App() = default;
    // Delivers the event to every listener for that name in every page.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Runs the task on the shared pool's worker threads to its end.
    virtual void spawn(std::function<void()> task) = 0;
    // The per-user application configuration directory, if the system has one.
    virtual std::optional<std::string> config_dir() const = 0;
    virtual Result<Window*, std::string> build_window(const WindowOptions& options) = 0;
    virtual Window* window(std::string_view label) = 0;
};
using AppHandle = std::shared_ptr<App>;

using SetupStep = std::function<Status<std::string>(const AppHandle& app)>;

// One embedded file of the local origin.
struct Asset {
    std::string path;  // "/index.html"
    std::string mime;
    std::span<const unsigned char> bytes;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<Asset> assets;
    // Development builds load local pages from this server instead of the assets.
    std::optional<std::string> dev_url;
    std::span<const unsigned char> icon_png;  // the default window icon
    Acl acl;
    std::vector<std::string> opener_scope;  // globs of addresses the opener may open
    bool open_links_externally = true;
};

// Runs the shell until its last window closes. Returns the exit status: 0 after a normal end,
// 101 after a failed setup step (its text is already written to standard error); an error
// when the shell cannot start.
Result<int, std::string> run(Config config, CommandHandler handler, SetupStep setup);

}  // namespace zuna::shell
