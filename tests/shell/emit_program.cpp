// Test program for the shell's thread-safe emit: a page listens, worker threads of the task
// pool emit events, the page reports what arrived. Exit status 0 when all arrived in order
// per thread. Run by tests/e2e/run_e2e.py inside its X server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/shell.hpp"

namespace {

using namespace zuna;
// kThreads times kEvents must equal the 300 written into kPage, because the page reports only on
// reaching exactly that count and the check on "finished" compares against the same product.
constexpr int kThreads = 3;
constexpr int kEvents = 100;

// The page invokes 'ready' only after the promise from listen resolves, so no worker starts
// emitting before the page is listening for 'tick'.
const char kPage[] = R"(<!DOCTYPE html><html><body><script>
const seen = [];
window.__ZUNA_IPC__.listen('tick', (e) => {
  seen.push(e.payload);
  if (seen.length === 300) window.__ZUNA_IPC__.invoke('finished', { seen });
}).then(() => window.__ZUNA_IPC__.invoke('ready', {}));
</script></body></html>)";

}  // namespace

int main() {
    shell::Config config;
    config.product_name = "emit test";
    config.version = "0";
    config.identifier = "lt.zuna.virmena.emit-test";
    config.assets.push_back(
        {"/index.html", "text/html",
         std::span(reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1)});
    shell::Grant grant;
    grant.local = true;
    grant.commands = {"ready", "finished", "plugin:event|listen"};
    config.acl.grants = {grant};

    // Empty until the setup callback below stores the app in it; the handler reads it only on
    // "ready", which the page can send only after its window exists.
    shell::AppHandle app_handle;
    shell::CommandHandler handler = [&](shell::Call& call) {
        if (call.name == "ready") {
            call.reply.resolve(nullptr);
            for (int t = 0; t < kThreads; ++t) {
                // Each task captures its own copy of the handle and its thread index, so it does
                // not depend on the handler call that spawned it.
                app_handle->spawn([app = app_handle, t] {
                    for (int i = 0; i < kEvents; ++i) app->emit("tick", {{"t", t}, {"i", i}});
                });
            }
            return true;
        }
        if (call.name == "finished") {
            call.reply.resolve(nullptr);
            const auto& seen = std::get<shell::Json>(call.payload)["seen"];
            // next[t] is the index expected next from thread t: after thread 1's events 0 and 1 it
            // holds 2, so a following {t:1,i:3} clears in_order.
            int next[kThreads] = {};
            bool in_order = seen.size() == kThreads * kEvents;
            for (const auto& e : seen) {
                const int t = e["t"].get<int>();
                in_order = in_order && e["i"].get<int>() == next[t]++;
            }
            std::printf("events %zu, in order per thread: %s\n", seen.size(),
                        in_order ? "yes" : "no");
            std::fflush(stdout);
            // _Exit ends the process at once without returning into run, and the exit status
            // carries the verdict.
            std::_Exit(in_order ? 0 : 1);
        }
        return false;
    };
    // run returns only if the loop ends before "finished" arrives, so getting past it means events
    // were lost; 2 or 3 records whether run itself reported success.
    auto status = shell::run(std::move(config), handler, [&](const shell::AppHandle& app) {
        app_handle = app;
        shell::WindowOptions options;
        options.label = "main";
        options.title = "emit test";
        auto window = app->build_window(options);
        if (!window) return Status<std::string>(err(std::move(window).error()));
        return Status<std::string>();
    });
    std::fprintf(stderr, "the window closed before all events arrived\n");
    return status ? 2 : 3;
}
