// The zuna-printer USB commands run against emulated printers: output, bytes and error texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "printer/receipt/layout.hpp"
#include "support/child_process.hpp"
#include "support/recording_connection.hpp"
#include "support/usb_testbed.hpp"
#include "support/worked_receipt.hpp"

namespace zuna::tool {
namespace {

using test::DeviceSetup;
using test::run_child;
using test::UrbFate;

const std::string kTool = ZUNA_PRINTER_TOOL;
// The test searches stderr for this text anywhere with find, so the usage line may follow other
// output.
const char* kUsagePrefix = "usage: zuna-printer ";

// The emulated printer has device class 7 and a manufacturer and product string but no ids of its
// own; the list output shows its ids as 1046 and 20497, the decimal forms of 0416:5011, so
// DeviceSetup's default ids must be those.
DeviceSetup printer_setup() {
    DeviceSetup setup;
    setup.device_class = 7;
    setup.manufacturer = "Winbond";
    setup.product = "POS-80";
    return setup;
}

// The blocks a job of `compose` writes, from a recording connection.
template <class Compose>
std::vector<std::string> recorded(Compose compose) {
    // The log is shared because the job takes ownership of the connection; the test keeps its own
    // pointer and can read the blocks after compose returns.
    auto log = std::make_shared<test::WriteLog>();
    printer::PrintJob job(std::make_unique<test::RecordingConnection>(log));
    compose(job);
    return log->blocks;
}

// Keeps only each transfer's bytes, in order, so they compare directly with the blocks recorded
// in-process.
std::vector<std::string> bytes_of(const std::vector<test::Transfer>& transfers) {
    std::vector<std::string> out;
    for (const auto& t : transfers) out.push_back(t.bytes);
    return out;
}

// Each test gets a fresh USB testbed and a temporary file holding the worked receipt JSON, which
// TearDown removes.
class ToolTest : public ::testing::Test {
  protected:
    test::UsbTestbed testbed;
    std::string receipt_file;

    void SetUp() override {
        std::string name = std::filesystem::temp_directory_path() / "zuna-receipt-XXXXXX";
        // mkstemp fills in the XXXXXX in place, so name becomes the real path; the descriptor is
        // closed because the content is written through an ofstream.
        const int fd = mkstemp(name.data());
        ASSERT_GE(fd, 0);
        close(fd);
        receipt_file = name;
        // The temporary stream is flushed and closed at the end of this statement, before any
        // child process reads the file.
        std::ofstream(receipt_file) << test::kWorkedReceiptJson;
    }
    void TearDown() override { std::remove(receipt_file.c_str()); }
};

TEST_F(ToolTest, ListAndDetect) {
    // The keyboard must not appear in list, which shows only the printer, yet detect still finds
    // it by its id.
    testbed.add(printer_setup());
    testbed.add(test::keyboard_setup());

    auto list = run_child({kTool, "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // serialNumber is null because printer_setup sets no serial string.
    EXPECT_EQ(list.out, R"([{"vendorId":1046,"productId":20497,"productName":"POS-80",)"
                        R"("manufacturer":"Winbond","serialNumber":null}])"
                        "\n");

    // Ids are parsed as hex regardless of case or leading zeros: "046d:C31C" mixes cases and
    // "416:5011" drops a zero. An absent device still exits 0, with found false.
    const std::pair<const char*, const char*> detections[] = {
        {"046d:C31C", R"({"found":true,"product_name":"USB Keyboard"})"},
        {"416:5011", R"({"found":true,"product_name":"POS-80"})"},
        {"0416:5012", R"({"found":false,"product_name":null})"},
    };
    for (const auto& [id, answer] : detections) {
        auto detect = run_child({kTool, "detect", id});
        EXPECT_EQ(detect.status, 0) << id;
        EXPECT_EQ(detect.out, std::string(answer) + "\n") << id;
    }
}

TEST_F(ToolTest, PrintSendsTheReceipt) {
    auto& printer = testbed.add(printer_setup());
    auto run = run_child({kTool, "print", receipt_file, "--printer", "0416:5011"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The expected blocks come from composing the same worked receipt in-process, so the tool must
    // send exactly what compose_receipt writes, block for block.
    const auto expected = recorded([](printer::PrintJob& job) {
        ASSERT_TRUE(receipt::compose_receipt(job, test::worked_receipt()).ok());
    });
    EXPECT_EQ(bytes_of(printer.transfers()), expected);
}

TEST_F(ToolTest, TestPageSendsThePage) {
    auto& printer = testbed.add(printer_setup());
    auto run =
        run_child({kTool, "test-page", "--company", "Žalias kioskas", "--printer", "0416:5011"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto sent = bytes_of(printer.transfers());
    // The date line is the one block of the page that changes; take it from what was sent.
    std::string time_text;
    for (const auto& block : sent) {
        // The whole block must be a timestamp whose date separators are one literal byte each; the
        // substr calls put '-' at offsets 4 and 7 instead and keep everything else, giving the
        // 19-character text that compose_test_page takes.
        if (std::regex_match(block, std::regex(R"(\d{4}\xAD\d\d\xAD\d\d \d\d:\d\d:\d\d)"))) {
            time_text = block.substr(0, 4) + "-" + block.substr(5, 2) + "-" + block.substr(8);
        }
    }
    ASSERT_EQ(time_text.size(), 19u) << "no date line was sent";
    const auto expected = recorded([&](printer::PrintJob& job) {
        ASSERT_TRUE(receipt::compose_test_page(job, "Žalias kioskas", time_text).ok());
    });
    EXPECT_EQ(sent, expected);
}

// The emulated device, which command to run, the exact stderr line and how many transfers the
// device should have received before the failure.
struct FailureCase {
    const char* name;
    DeviceSetup setup;
    bool test_page;
    std::string error;
    std::size_t transfers;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolFailure : public ToolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ToolFailure, ExitsWithThePageErrorText) {
    const auto& c = GetParam();
    auto& printer = testbed.add(c.setup);
    auto run = c.test_page
                   ? run_child({kTool, "test-page", "--printer", "0416:5011", "--company", "Shop"})
                   : run_child({kTool, "print", receipt_file, "--printer", "0416:5011"});
    // Every failure exits 1 with nothing on stdout and exactly one error line on stderr.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error + "\n");
    // The count shows where the job stopped: 0 when opening fails, n when the cable is pulled
    // after n completed transfers.
    EXPECT_EQ(printer.transfers().size(), c.transfers);
}

// The same printer under product 0x5012, so --printer 0416:5011 finds no device.
DeviceSetup other_product() {
    DeviceSetup s = printer_setup();
    s.product_id = 0x5012;
    return s;
}
DeviceSetup busy() {
    DeviceSetup s = printer_setup();
    s.claim_busy = true;
    return s;
}
// The first n URBs complete and the next one disconnects. For example, pulled_after(2) lets two
// blocks through, and the test page then fails with a cut error after 2 transfers.
DeviceSetup pulled_after(std::size_t n) {
    DeviceSetup s = printer_setup();
    s.fates.assign(n, UrbFate::Complete);
    s.fates.push_back(UrbFate::Disconnect);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFailure,
    ::testing::Values(FailureCase{"PrintNoPrinter", other_product(), false,
                                  "Failed to open USB printer: IO error: USB device not found", 0},
                      FailureCase{"PrintCablePulled", pulled_after(5), false,
                                  "Failed to build receipt: IO error: device disconnected", 5},
                      FailureCase{
                          "TestPageBusy", busy(), true,
                          "Failed to open USB printer: IO error: could not be opened for exclusive "
                          "access",
                          0},
                      FailureCase{"TestPageCablePulled", pulled_after(2), true,
                                  "Cut error: IO error: device disconnected", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, WatchPrintsALinePerChangeUntilInterrupted) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(kTool.c_str(), kTool.c_str(), "watch", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The child's watch starts at a moment we cannot see: plug devices in until it reports one
    // (600 ms apart, past the throttle window).
    std::string output;
    // Each attempt plugs in a keyboard with a new product id, so every add is a distinct device.
    // 15 attempts of up to 600 ms each bound the wait to about 9 s.
    for (int attempt = 0; attempt < 15 && output.empty(); ++attempt) {
        DeviceSetup keyboard;
        keyboard.vendor_id = 0x046d;
        keyboard.product_id = static_cast<std::uint16_t>(attempt);
        testbed.add(keyboard);
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 600) == 1) {
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) output.assign(buf, static_cast<std::size_t>(n));
        }
    }
    // The exit loop waits up to 100 × 50 ms, about 5 s, then kills the child with SIGKILL and
    // records a failure so the test never hangs.
    kill(pid, SIGINT);
    int status = -1;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50'000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "watch did not end on SIGINT";
    }
    close(out[0]);
    // Only the first 11 characters, one "usb-change\n" line, are checked, because several adds may
    // already have produced more events.
    EXPECT_EQ(output.substr(0, 11), "usb-change\n");
    // Exit status 0 shows that watch treats SIGINT as a normal end.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each case lacks a value, gives a malformed id (missing product, trailing character, five-digit
// vendor), adds an extra argument or names an unknown command.
TEST(ToolUsage, WrongArgumentsExitWithTheUsageLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"detect"},
        {"detect", "0416"},
        {"detect", "0416:5011x"},
        {"detect", "10416:5011"},
        {"print", "r.json"},
        {"print", "--printer", "0416:5011"},
        {"test-page", "--printer", "0416:5011"},
        {"test-page", "--company"},
        {"list", "extra"},
        {"frobnicate"},
    };
    for (auto args : cases) {
        // args is a copy, so cases stays unchanged; after the insert, args[1] is the subcommand
        // used in the failure messages.
        args.insert(args.begin(), kTool);
        auto run = run_child(args);
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_NE(run.err.find(kUsagePrefix), std::string::npos) << args[1] << ": " << run.err;
    }
}

}  // namespace
}  // namespace zuna::tool
