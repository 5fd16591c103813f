// Test program: a setup step that builds a window and then fails. The shell must print the
// setup error, close the window and return 101.
#include <cstdio>

#include "shell/shell.hpp"

int main() {
    using namespace zuna;
    shell::Config config;
    config.product_name = "setup failure test";
    config.version = "0";
    config.identifier = "lt.zuna.virmena.setup-test";
    auto result = shell::run(
        std::move(config), [](shell::Call&) { return false; },
        [](const shell::AppHandle& app) -> Status<std::string> {
            shell::WindowOptions options;
            options.label = "main";
            options.title = "setup failure test";
            auto window = app->build_window(options);
            if (!window) return err(std::move(window).error());
            // A second window with the same label cannot be built.
            auto again = app->build_window(options);
            if (!again) return err(std::move(again).error());
            return {};
        });
    if (!result) {
        std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
        return 1;
    }
    return *result;
}
