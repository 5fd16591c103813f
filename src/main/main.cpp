// The desktop program's entry point: configuration, the main window, the page commands.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "main/config.hpp"
#include "main/router.hpp"
#include "printer/discovery.hpp"
#include "printer/receipt/layout.hpp"
#include "printer/usb_printer.hpp"
#include "printer/usb_watcher.hpp"
#include "shell/shell.hpp"
#include "window_state.hpp"

namespace {

using namespace zuna;

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// The USB side of the program: one libusb host for the process, made during setup, and the
// hot-plug watcher on it. Without a host (no USB subsystem) no printer is ever found.
struct Usb {
    std::unique_ptr<printer::UsbHost> host;
    // Stays the reason printing fails until start_usb replaces it with the host-creation error; it
    // is left as is if setup never reaches start_usb.
    std::string host_error = "USB is not available";
    std::unique_ptr<printer::UsbWatcher> watcher;

    ~Usb() { watcher.reset(); }  // the watcher's thread ends before its host goes
};

// Builds the page command bodies before any USB host exists; each closure shares usb and checks
// its host when called, since start_usb fills it in only during setup. Without a host, listing
// gives an empty array, detection a default detection, and printing a transport error carrying
// host_error.
app::CommandBodies command_bodies(const std::shared_ptr<Usb>& usb) {
    const receipt::PrinterOpener open = [usb](std::uint16_t vendorId, std::uint16_t productId)
        -> Result<std::unique_ptr<printer::PrinterConnection>, printer::PrintError> {
        if (!usb->host) return err(printer::PrintError::transport(usb->host_error));
        return printer::usb_printer_opener(*usb->host)(vendorId, productId);
    };
    app::CommandBodies bodies;
    bodies.list_usb_printers = [usb] {
        if (!usb->host) return nlohmann::ordered_json::array();
        return printer::to_json(printer::list_usb_printers(*usb->host));
    };
    bodies.detect_printer = [usb](std::uint16_t vendorId, std::uint16_t productId) {
        if (!usb->host) return printer::to_json(printer::PrinterDetection{});
        return printer::to_json(printer::detect_printer(*usb->host, vendorId, productId));
    };
    bodies.print_receipt = [open](const receipt::ReceiptData& data, std::uint16_t vendorId,
                                  std::uint16_t productId) {
        return receipt::print_receipt(data, vendorId, productId, open);
    };
    bodies.print_test_page = [open](std::uint16_t vendorId, std::uint16_t productId,
                                    const std::string& companyName) {
        return receipt::print_test(vendorId, productId, companyName, open);
    };
    return bodies;
}

// Starts the USB host and the hot-plug watcher; "usb-change" goes to every page.
void start_usb(const shell::AppHandle& app, Usb& usb) {
    auto host = printer::make_libusb_host();
    if (!host) {
        usb.host_error = host.error();
        return;
    }
    usb.host = std::move(host).value();
    usb.watcher =
        printer::start_usb_watcher(*usb.host, [app] { app->emit("usb-change", nullptr); });
}

// What window-state persistence asks of the main window, answered by the shell's window.
class StateWindowOf final : public window_state::StateWindow {
  public:
    // Turns the shell window's results into optionals, dropping any error text, and repacks size
    // and position as pairs.
    explicit StateWindowOf(shell::Window& window) : window_(window) {}
    std::optional<double> scale_factor() const override {
        auto r = window_.scale_factor();
        return r ? std::optional<double>(*r) : std::nullopt;
    }
    std::optional<bool> is_maximized() const override {
        auto r = window_.is_maximized();
        return r ? std::optional<bool>(*r) : std::nullopt;
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() const override {
        auto r = window_.inner_size();
        if (!r) return std::nullopt;
        return std::make_pair(r->width, r->height);
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() const override {
        auto r = window_.outer_position();
        if (!r) return std::nullopt;
        return std::make_pair(r->x, r->y);
    }

  private:
    shell::Window& window_;
};

std::optional<std::filesystem::path> config_dir(const shell::AppHandle& app) {
    auto dir = app->config_dir();
    return dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt;
}

// Saves the geometry on resize, move and close request.
void watch(shell::Window& window, std::optional<std::filesystem::path> dir) {
    window.on_event([dir = std::move(dir)](shell::Window& w, shell::WindowEvent event) {
        const StateWindowOf state_window(w);
        // Any event other than Resized or Moved is passed on as CloseRequested.
        const auto kind = event == shell::WindowEvent::Resized ? window_state::WindowEvent::Resized
                          : event == shell::WindowEvent::Moved
                              ? window_state::WindowEvent::Moved
                              : window_state::WindowEvent::CloseRequested;
        window_state::handle_event(state_window, kind, dir);
    });
}

// Order matters: saved state is loaded before the window is built so its size and position apply
// from the start, and a position is set only when both x and y were saved. A failed build or
// maximize returns before the watcher or USB start.
Status<std::string> setup(const shell::AppHandle& app, Usb& usb) {
    const auto dir = config_dir(app);
    const window_state::WindowState state = window_state::load(dir);
    shell::WindowOptions options;
    options.label = "main";
    options.content_path = "/";
    options.title = app::kProductName;
    options.width = state.width;
    options.height = state.height;
    options.resizable = true;
    options.init_script = app::page_script();
    if (state.x && state.y) options.position = std::make_pair(*state.x, *state.y);
    auto window = app->build_window(options);
    if (!window) return err(std::move(window).error());
    if (state.maximized) ZUNA_TRY((*window)->maximize());
    watch(**window, dir);
    start_usb(app, usb);
    return {};
}

// Filled by the config thread; it stays empty only if that thread stored no result, the case main
// reports as no configuration.
struct ConfigJob {
    std::optional<Result<shell::Config, std::string>> result;
};

void* build_config_thread(void* data) {
    static_cast<ConfigJob*>(data)->result.emplace(app::build_config());
    return nullptr;
}

}  // namespace

int main() {
    // Shared with the command bodies and the setup callback, so the host made in setup is the one
    // the commands use.
    const auto usb = std::make_shared<Usb>();
    const auto bodies = command_bodies(usb);
    shell::CommandHandler router = [bodies](shell::Call& call) { return app::route(call, bodies); };

    // The configuration is built on its own thread with a large stack, and joined.
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    // pthread_create returns the error number instead of setting errno, hence strerror(rc).
    const int rc = pthread_create(&thread, &attr, build_config_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return 101;
    }
    // Joined before job is read, so the result is complete and no other thread touches it
    // afterwards.
    pthread_join(thread, nullptr);
    // A missing result and a failed build_config both exit with 101, the code used for every
    // startup failure here.
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "%s\nfailed to create the generated configuration\n",
                     job.result ? job.result->error().c_str() : "no configuration");
        return 101;
    }

    // shell::run gets the configuration, the router for page commands and the setup callback,
    // which takes the app handle; its value on success is the exit code returned below.
    auto status = shell::run(std::move(*job.result).value(), router,
                             [usb](const shell::AppHandle& app) { return setup(app, *usb); });
    if (!status) {
        std::fprintf(stderr, "error while running the application: %s\n", status.error().c_str());
        return 101;
    }
    return *status;
}
