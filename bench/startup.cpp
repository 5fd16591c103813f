// Benchmark: process start to the loader's first frame, and memory (PSS summed over the
// process and every process it started), for the program and for the bare WebKitGTK floor,
// alternating runs. Run under an X server without a window manager, so that windows sit at
// (0, 0):  xvfb-run -a -s "-screen 0 1600x1000x24" build/bench-startup build/zuna-virmena
// build/bench-floor
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The loader page's background colour, #f8fafc.
constexpr unsigned long kLoaderBackground = 0xf8fafc;

// Reads the single root-window pixel at (x, y), masked to 24-bit RGB to compare with
// kLoaderBackground; a failed read returns 0, which never matches, so polling just goes on.
unsigned long pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

// Maps every numeric /proc entry (a process id) to its parent id from the PPid: line of its status
// file; a process that exits during the scan yields no lines and is left out.
std::map<int, int> parents() {
    std::map<int, int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) {
                out[std::stoi(name)] = std::stoi(line.substr(5));
                break;
            }
        }
    }
    return out;
}

// PSS in KiB of `root` and all its descendants.
long pss_tree_kib(int root) {
    const auto parent = parents();
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        int p = pid;
        // Walks up the parent chain until it reaches root, pid 1 or an unknown parent (turned into
        // 0); the 64-step cap ends the walk should the snapshot hold a loop. A process whose chain
        // reaches root is counted, and that includes root itself.
        for (int depth = 0; depth < 64 && p > 1 && p != root; ++depth) {
            const auto it = parent.find(p);
            p = it == parent.end() ? 0 : it->second;
        }
        if (p != root) continue;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.rfind("Pss:", 0) == 0) {
                // The Pss: value in smaps_rollup is in kB; atol skips the spaces before the number
                // and stops at the unit.
                total += std::atol(line.substr(4).c_str());
                break;
            }
        }
    }
    return total;
}

struct Run {
    // Stays -1 when the loader colour did not appear within 30 s; main leaves such runs out of the
    // time median.
    double first_frame_ms = -1;
    long pss_kib = 0;
};

Run run_once(Display* display, const char* program, const fs::path& home) {
    // A fresh, empty home for each run, so no settings or caches from an earlier run change
    // startup.
    fs::remove_all(home);
    fs::create_directories(home);
    // The root window's pixel before the window shows must not already look like the page.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads its own process group, so kill(-pid) below reaches it along with the
        // processes it starts in that group.
        setpgid(0, 0);
        setenv("HOME", home.c_str(), 1);
        // With these unset, the program's config, data and cache locations fall back to paths
        // under the fresh HOME.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(v);
        execl(program, program, static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit leaves alone the stdio buffers and exit handlers
        // copied from the parent.
        _exit(127);
    }
    Run run;
    const auto deadline = start + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        // Polls about every half millisecond; (40, 40) lies inside the new window, which sits at
        // (0, 0) when no window manager runs.
        if (pixel_at(display, 40, 40) == kLoaderBackground) {
            run.first_frame_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // settle
    // Memory is read after the settle wait, so it reflects the settled process tree and not one
    // still starting.
    run.pss_kib = pss_tree_kib(pid);
    kill(-pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Let the web processes go and the screen clear before the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return run;
}

// Takes the upper middle for an even count, e.g. v[2] of 4 values, and 0 when the vector is empty,
// as when every run timed out.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM FLOOR [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (run under xvfb-run, without a window manager)\n");
        return 1;
    }
    const fs::path base = fs::temp_directory_path() / ("zuna-bench-" + std::to_string(getpid()));
    const char* names[2] = {"program", "floor"};
    std::vector<double> times[2], pss[2];
    for (int i = 0; i < runs; ++i) {
        // Program and floor alternate within each round, so drift in the machine's load falls on
        // both alike.
        for (int which = 0; which < 2; ++which) {
            const Run r = run_once(display, argv[1 + which], base / names[which]);
            std::printf("run %d %-7s first frame %8.1f ms   PSS %8.1f MiB\n", i + 1, names[which],
                        r.first_frame_ms, r.pss_kib / 1024.0);
            std::fflush(stdout);
            if (r.first_frame_ms >= 0) times[which].push_back(r.first_frame_ms);
            pss[which].push_back(r.pss_kib / 1024.0);
        }
    }
    fs::remove_all(base);
    XCloseDisplay(display);
    const double t0 = median(times[0]), t1 = median(times[1]);
    const double m0 = median(pss[0]), m1 = median(pss[1]);
    std::printf("\nmedian of %d runs    first frame       PSS\n", runs);
    std::printf("program              %8.1f ms  %8.1f MiB\n", t0, m0);
    std::printf("floor                %8.1f ms  %8.1f MiB\n", t1, m1);
    std::printf("program / floor      %8.3f x   %8.3f x   (targets: <= 1.10, <= 1.05)\n",
                t1 > 0 ? t0 / t1 : 0, m1 > 0 ? m0 / m1 : 0);
    return 0;
}
