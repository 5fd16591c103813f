// zuna-printer-sim end to end: the tool prints through it, jobs land as files, plug and unplug.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "support/child_process.hpp"
#include "support/files.hpp"

namespace zuna::test {
namespace {

namespace fs = std::filesystem;

const std::string kSim = ZUNA_PRINTER_SIM;
const std::string kTool = ZUNA_PRINTER_TOOL;
const std::string kData = ZUNA_TEST_DATA;

class PrinterSimTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        std::string name = fs::temp_directory_path() / "zuna-sim-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    ChildResult sim(std::vector<std::string> command, bool plugged = true) {
        std::vector<std::string> argv{kSim, "--dir", dir.string()};
        if (!plugged) argv.push_back("--unplugged");
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        return run_child(argv);
    }
};

// Each print is one job file, numbered on from the files already there, holding exactly the
// bytes `compose` gives for the record.
TEST_F(PrinterSimTest, EachPrintIsOneJobFileWithTheComposedBytes) {
    const char* records[] = {"receipt-lt-fiscal.json", "receipt-en.json",
                             "receipt-ru-rounding.json"};
    int n = 0;
    for (const char* record : records) {
        SCOPED_TRACE(record);
        ++n;
        const std::string file = kData + "/" + record;
        const auto printed = sim({kTool, "print", file, "--printer", "0416:5011"});
        ASSERT_EQ(printed.status, 0) << printed.err;
        const auto composed = run_child({kTool, "compose", "receipt", file});
        ASSERT_EQ(composed.status, 0) << composed.err;
        const fs::path job = dir / "jobs" / (std::to_string(n) + ".bin");
        ASSERT_TRUE(fs::exists(job));
        EXPECT_EQ(read_file(job), composed.out);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "jobs"), {}), n);  // no partial files
    EXPECT_FALSE(fs::exists(dir / "control"));                              // removed at the end
}

TEST_F(PrinterSimTest, ListShowsThePrinterOnlyWhenPluggedIn) {
    const auto plugged = sim({kTool, "list"});
    EXPECT_EQ(plugged.status, 0) << plugged.err;
    EXPECT_EQ(
        plugged.out,
        R"([{"vendorId":1046,"productId":20497,"productName":"Simulated 80mm receipt printer",)"
        R"("manufacturer":"ZUNA","serialNumber":"SIM0001"}])"
        "\n");
    const auto unplugged = sim({kTool, "list"}, false);
    EXPECT_EQ(unplugged.status, 0) << unplugged.err;
    EXPECT_EQ(unplugged.out, "[]\n");
}

TEST_F(PrinterSimTest, EndsWithTheCommandsStatus) {
    struct Case {
        std::vector<std::string> argv;  // after the simulator's own path
        int status;
        std::string err_contains;
    };
    const std::string d = dir.string();
    const Case cases[] = {
        {{"--dir", d, "--", kTool, "print", kData + "/receipt-en.json", "--printer", "0416:9999"},
         1,
         "Failed to open USB printer: IO error: USB device not found"},
        {{"--dir", d, "--", "/bin/sh", "-c", "exit 7"}, 7, ""},
        {{"--dir", d, "--", "/nonexistent/command"}, 127, "cannot run /nonexistent/command"},
        {{"--", kTool, "list"}, 2, "--dir is required"},
        {{"--dir", d, "--"}, 2, "no command after --"},
        {{"--dir", d, "--bogus", "--", kTool, "list"}, 2, "unexpected argument --bogus"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kSim};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        SCOPED_TRACE(argv.back());
        const auto result = run_child(argv);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << result.err;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "jobs"), {}), 0);
}

// WebKit's web and network processes are children of the program: they must start without
// umockdev's preload and testbed, while the program itself prints through the emulation.
TEST_F(PrinterSimTest, ProgramsTheCommandStartsRunWithoutTheEmulation) {
    const auto result = sim({"/bin/sh", "-c", "env; exec " + kTool + " list"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("UMOCKDEV_DIR="), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("LD_PRELOAD="), std::string::npos) << result.out;
    // The tool, a child of the shell, sees the real (printer-less) machine.
    EXPECT_EQ(result.out.find("Simulated 80mm receipt printer"), std::string::npos);
}

// Plug and unplug lines on the control FIFO reach a watching command as "usb-change" events.
TEST_F(PrinterSimTest, PlugAndUnplugReachAWatchingCommand) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(kSim.c_str(), kSim.c_str(), "--dir", dir.c_str(), "--", kTool.c_str(), "watch",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Writes one control line; false while the simulator has not made its FIFO yet.
    auto tell = [&](const char* line) {
        const int fd = open((dir / "control").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok =
            write(fd, line, std::strlen(line)) == static_cast<ssize_t>(std::strlen(line));
        close(fd);
        return ok;
    };
    std::string output;
    auto lines = [&] { return std::count(output.begin(), output.end(), '\n'); };
    auto read_for = [&](int ms) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    };
    // The watch starts at a moment we cannot see: toggle the printer (600 ms apart, past the
    // throttle window) until it reports a change, then once more for a second event.
    bool plugged = true;
    for (int attempt = 0; attempt < 20 && lines() == 0; ++attempt) {
        if (tell(plugged ? "unplug\n" : "plug\n")) plugged = !plugged;
        read_for(600);
    }
    ASSERT_EQ(lines(), 1) << output;
    usleep(600'000);  // past the throttle window of the event just seen
    ASSERT_TRUE(tell(plugged ? "unplug\n" : "plug\n"));
    for (int i = 0; i < 10 && lines() < 2; ++i) read_for(500);
    EXPECT_EQ(output, "usb-change\nusb-change\n");

    // SIGTERM reaches the command; the simulator ends with its status.
    kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50'000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the simulator did not end on SIGTERM";
    }
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
}  // namespace zuna::test
