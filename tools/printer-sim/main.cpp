// zuna-printer-sim: runs a command with one emulated USB receipt printer and keeps what it prints.
//
//   zuna-printer-sim --dir DIR [--unplugged] -- COMMAND [ARGS...]
//
// The command runs as a child under umockdev's emulation and sees one 80 mm receipt printer
// (0416:5011) through the real libusb path. Every print job (the bytes between a claim and a
// release of the interface) is written to DIR/jobs/<n>.bin, n counting up from the highest
// number already there. "plug" and "unplug" lines written to the FIFO DIR/control plug the
// printer in and out (with hot-plug events). The simulator ends when the command ends, with
// its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "support/umockdev_preload.hpp"
#include "support/usb_testbed.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: zuna-printer-sim --dir DIR [--unplugged] -- COMMAND [ARGS...]";

struct Options {
    fs::path dir;
    bool plugged = true;
    std::vector<std::string> command;
};

zuna::Result<Options, std::string> parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (arg == "--unplugged") {
            options.plugged = false;
        } else {
            return zuna::err(std::string("unexpected argument ") + arg);
        }
    }
    if (options.dir.empty()) return zuna::err(std::string("--dir is required"));
    for (++i; i < argc; ++i) options.command.emplace_back(argv[i]);
    if (options.command.empty()) return zuna::err(std::string("no command after --"));
    return options;
}

// Collects print jobs and writes each one whole (a temporary file renamed into place), so that
// a reader of DIR/jobs never sees half a job.
class JobWriter {
  public:
    explicit JobWriter(fs::path jobs) : jobs_(std::move(jobs)) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(jobs_, ec)) {
            const std::string name = entry.path().filename();
            if (entry.path().extension() != ".bin") continue;
            char* end = nullptr;
            const unsigned long n = std::strtoul(name.c_str(), &end, 10);
            if (end && std::string(end) == ".bin" && n >= next_) next_ = n + 1;
        }
    }

    void on_event(zuna::test::DeviceEvent event, const std::string& bytes) {
        const std::lock_guard lock(mutex_);
        switch (event) {
            case zuna::test::DeviceEvent::Claim:
                flush_locked();  // a job cut short (device gone) still counts
                break;
            case zuna::test::DeviceEvent::Transfer:
                pending_ += bytes;
                break;
            case zuna::test::DeviceEvent::Release:
                flush_locked();
                break;
        }
    }

    void flush() {
        const std::lock_guard lock(mutex_);
        flush_locked();
    }

  private:
    void flush_locked() {
        if (pending_.empty()) return;
        const fs::path target = jobs_ / (std::to_string(next_) + ".bin");
        const fs::path temporary = jobs_ / ("." + std::to_string(next_) + ".bin.part");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
            if (!out.flush()) {
                std::fprintf(stderr, "zuna-printer-sim: cannot write %s\n", temporary.c_str());
                pending_.clear();
                return;
            }
        }
        std::error_code ec;
        fs::rename(temporary, target, ec);
        if (ec) std::fprintf(stderr, "zuna-printer-sim: cannot write %s\n", target.c_str());
        ++next_;
        pending_.clear();
    }

    fs::path jobs_;
    std::mutex mutex_;
    std::string pending_;
    unsigned long next_ = 1;
};

volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) {
    g_stop_signal = signal;
}

// The preload shim that keeps the emulation away from the child's own children; it sits next
// to this program.
std::string shim_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "libzuna-sim-env.so").string();
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

int run(const Options& options) {
    std::error_code ec;
    fs::create_directories(options.dir / "jobs", ec);
    if (ec) {
        std::fprintf(stderr, "zuna-printer-sim: cannot create %s: %s\n",
                     (options.dir / "jobs").c_str(), ec.message().c_str());
        return 1;
    }
    const fs::path control = options.dir / "control";
    fs::remove(control, ec);
    if (mkfifo(control.c_str(), 0600) != 0) {
        std::fprintf(stderr, "zuna-printer-sim: cannot create %s: %s\n", control.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Read and write: the FIFO never reports end of file between writers, and writers that open
    // it without blocking find a reader.
    const int control_fd = open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (control_fd < 0) {
        std::fprintf(stderr, "zuna-printer-sim: cannot open %s\n", control.c_str());
        return 1;
    }
    const std::string shim = shim_path();
    if (!fs::exists(shim)) {
        std::fprintf(stderr, "zuna-printer-sim: %s is missing\n", shim.c_str());
        return 1;
    }

    JobWriter writer(options.dir / "jobs");
    zuna::test::DeviceSetup setup;
    setup.device_class = 7;
    setup.manufacturer = "ZUNA";
    setup.product = "Simulated 80mm receipt printer";
    setup.serial = "SIM0001";
    setup.observer = [&writer](zuna::test::DeviceEvent event, const std::string& bytes) {
        writer.on_event(event, bytes);
    };

    // The testbed sets UMOCKDEV_DIR in our environment; the child inherits it.
    zuna::test::UsbTestbed testbed;
    zuna::test::EmulatedDevice* device = options.plugged ? &testbed.add(setup) : nullptr;

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);

    // Our LD_PRELOAD holds umockdev's library (behind the sanitizer runtime, if any); the
    // child's gets the shim just before it.
    std::string preload = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
    const std::string umockdev = "libumockdev-preload.so.0";
    const auto at = preload.find(umockdev);
    preload.insert(at == std::string::npos ? 0 : at, shim + ":");
    const pid_t child = fork();
    if (child < 0) {
        std::perror("zuna-printer-sim: fork");
        return 1;
    }
    if (child == 0) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : options.command) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "zuna-printer-sim: cannot run %s: %s\n", args[0],
                     std::strerror(errno));
        _exit(127);
    }

    std::string line;
    int status = 0;
    bool forwarded = false;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (g_stop_signal != 0 && !forwarded) {
            kill(child, g_stop_signal);
            forwarded = true;
            kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        if (forwarded && std::chrono::steady_clock::now() > kill_at) kill(child, SIGKILL);
        pollfd fd{control_fd, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(control_fd, buf, sizeof buf);
        if (n <= 0) continue;
        line.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = line.find('\n')) != std::string::npos;) {
            const std::string command = line.substr(0, end);
            line.erase(0, end + 1);
            if (command == "plug" && !device) {
                device = &testbed.add(setup);
            } else if (command == "unplug" && device) {
                testbed.remove(*device);
                device = nullptr;
                writer.flush();
            } else if (command != "plug" && command != "unplug") {
                std::fprintf(stderr, "zuna-printer-sim: unknown control line \"%s\"\n",
                             command.c_str());
            }
        }
        if (line.size() > 1024) line.clear();  // no line that long is ours
    }
    writer.flush();
    close(control_fd);
    fs::remove(control, ec);
    return exit_status(status);
}

}  // namespace

int main(int argc, char** argv) {
    // The testbed's hot-plug events are sent through umockdev's view of /sys: we run under its
    // preload too.
    zuna::test::ensure_umockdev_preload(argv);
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "zuna-printer-sim: %s\n%s\n", options.error().c_str(), kUsage);
        return 2;
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zuna-printer-sim: %s\n", e.what());
        return 1;
    }
}
