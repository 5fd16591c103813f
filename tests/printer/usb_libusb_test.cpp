// The libusb host, printer connection, discovery and watcher against umockdev-emulated devices.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "printer/discovery.hpp"
#include "printer/receipt/layout.hpp"
#include "printer/usb_host.hpp"
#include "printer/usb_printer.hpp"
#include "printer/usb_watcher.hpp"
#include "support/recording_connection.hpp"
#include "support/usb_testbed.hpp"
#include "support/worked_receipt.hpp"

namespace zuna::printer {
namespace {

using namespace std::chrono_literals;
using test::config_descriptor;
using test::DeviceSetup;
using test::Interface;
using test::UrbFate;

// Write bound passed to usb_printer_opener in the write-failure cases. A Hold fate never
// completes, so this 200 ms bound is what ends the wait instead of the ten-second default that the
// scripted-host tests expect.
constexpr std::chrono::milliseconds kShortBound{200};

// Sets a device of class 7 (the USB printer class) and gives it no configs. The tests open it as
// vendor 0x0416 and product 0x5011, which discovery reports as 1046 and 20497, so those IDs come
// from DeviceSetup's defaults. Its default descriptor gives endpoints 0x01 and 0x82.
DeviceSetup printer_setup() {
    DeviceSetup setup;
    setup.device_class = 7;
    setup.manufacturer = "Winbond";
    setup.product = "POS-80";
    setup.serial = "A1";
    return setup;
}

// The blocks a print job writes for the worked receipt, taken from a recording connection.
std::vector<std::string> worked_receipt_blocks() {
    // The log is shared by the lambda and this function, so every connection the opener hands out
    // appends to the same list of blocks.
    auto log = std::make_shared<test::WriteLog>();
    // The opener ignores the IDs 1 and 2 and returns a RecordingConnection. The blocks are then
    // exactly the writes a job makes, with no USB device involved, and they serve as the expected
    // transfers of the libusb tests.
    auto printed = receipt::print_receipt(
        test::worked_receipt(), 1, 2,
        [&](std::uint16_t,
            std::uint16_t) -> Result<std::unique_ptr<PrinterConnection>, PrintError> {
            return std::unique_ptr<PrinterConnection>(
                std::make_unique<test::RecordingConnection>(log));
        });
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void. On failure the blocks recorded so far are still returned.
    EXPECT_TRUE(printed.ok());
    return log->blocks;
}

// Each test gets a fresh emulated testbed, and its host must be made after the test's devices are
// added, since a context does not see later ones.
class LibusbTest : public ::testing::Test {
  protected:
    // Created before any libusb context: a context never sees devices of a later testbed.
    test::UsbTestbed testbed;

    // Records a non-fatal failure and returns null when make_libusb_host fails. ASSERT cannot be
    // used here because the helper returns a value.
    std::unique_ptr<UsbHost> make_host() {
        auto h = make_libusb_host();
        if (!h) ADD_FAILURE() << h.error();
        return h ? std::move(h).value() : nullptr;
    }
};

TEST_F(LibusbTest, ReceiptArrivesAsOneTransferPerCommandToTheLastBulkOut) {
    DeviceSetup setup = printer_setup();
    // Endpoints 0x01 and 0x03 are bulk OUT and 0x82 is bulk IN. The check below expects 0x03, so
    // the last bulk OUT of the interface is used, not the first.
    setup.configs = {config_descriptor({{0, 7, {{0x01}, {0x82}, {0x03}}}})};
    auto& printer = testbed.add(setup);
    auto host = make_host();

    // usb_printer_opener runs the real libusb host against the emulated printer. Its output is
    // compared block by block with the recording run.
    auto printed =
        receipt::print_receipt(test::worked_receipt(), 0x0416, 0x5011, usb_printer_opener(*host));
    ASSERT_TRUE(printed.ok()) << printed.error();

    const auto expected = worked_receipt_blocks();
    const auto transfers = printer.transfers();
    // One URB per written block: the counts must match before the loop compares endpoint and
    // bytes, in order.
    ASSERT_EQ(transfers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(transfers[i].endpoint, 0x03) << "transfer " << i;
        EXPECT_EQ(test::hex(transfers[i].bytes), test::hex(expected[i])) << "transfer " << i;
    }
    // One claim and one release for the whole receipt, not one per command.
    EXPECT_EQ(printer.claims(), 1);
    EXPECT_EQ(printer.releases(), 1) << "the interface is released when the command ends";
    // No URB may still be outstanding once print_receipt has returned.
    EXPECT_EQ(printer.in_flight(), 0u);
}

TEST_F(LibusbTest, LongAndEmptyBlocksAreEachOneTransfer) {
    auto& printer = testbed.add(printer_setup());
    auto host = make_host();
    // No configs were set, so the default descriptor applies; its endpoints are 0x01 out and 0x82
    // in.
    auto connection = open_usb_printer(*host, 0x0416, 0x5011);
    ASSERT_TRUE(connection.ok()) << connection.error().text();
    EXPECT_EQ(connection.value()->out_endpoint(), 0x01);
    EXPECT_EQ(connection.value()->in_endpoint(), 0x82);

    // 100000 bytes of a repeating pattern (byte i is i*7 mod 256). If the write were split into
    // several URBs, the count of three below would fail.
    std::string big(100'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(connection.value()->write(big).ok());
    // An empty write still produces a zero-length transfer, as transfers[1] shows.
    ASSERT_TRUE(connection.value()->write("").ok());
    ASSERT_TRUE(connection.value()->write("\x1b@").ok());

    const auto transfers = printer.transfers();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_TRUE(transfers[0].bytes == big);
    EXPECT_EQ(transfers[1].bytes, "");
    EXPECT_EQ(transfers[2].bytes, "\x1b@");
}

// A write-failure scenario: the device's answer to each successive URB, the error text
// print_receipt must return, and how many transfers the device records.
struct WriteFailureCase {
    const char* name;
    std::vector<UrbFate> fates;
    std::string error;  // what print_receipt answers
    std::size_t transfers_taken;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LibusbWriteFailure : public LibusbTest,
                           public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(LibusbWriteFailure, StopsTheReceiptWithTheTransferError) {
    const auto& c = GetParam();
    DeviceSetup setup = printer_setup();
    // Fates are consumed in URB order. A Complete fate is recorded as a transfer; the failing fate
    // ends the job.
    setup.fates = c.fates;
    auto& printer = testbed.add(setup);
    auto host = make_host();

    auto printed = receipt::print_receipt(test::worked_receipt(), 0x0416, 0x5011,
                                          usb_printer_opener(*host, kShortBound));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), c.error);
    EXPECT_EQ(printer.transfers().size(), c.transfers_taken);
    // Holds even for the Hold fate: the timed-out URB must not stay in flight.
    EXPECT_EQ(printer.in_flight(), 0u) << "no URB is left behind";
}

// In every case transfers_taken equals the number of Complete fates before the failing one, so the
// device records only completed URBs. For example, CablePulled has three Complete and then
// Disconnect, and expects 3.
INSTANTIATE_TEST_SUITE_P(
    Fates, LibusbWriteFailure,
    ::testing::Values(WriteFailureCase{"CablePulled",
                                       {UrbFate::Complete, UrbFate::Complete, UrbFate::Complete,
                                        UrbFate::Disconnect},
                                       "Failed to build receipt: IO error: device disconnected",
                                       3},
                      WriteFailureCase{
                          "Stall",
                          {UrbFate::Complete, UrbFate::Stall},
                          "Failed to build receipt: IO error: endpoint STALL condition",
                          1},
                      // Paper out: the printer stops taking data; the bound ends the wait.
                      WriteFailureCase{"PrinterStopsTakingData",
                                       {UrbFate::Complete, UrbFate::Complete, UrbFate::Hold},
                                       "Failed to build receipt: IO error: transfer timed out",
                                       2}),
    [](const auto& info) { return std::string(info.param.name); });

// With the second transfer disconnected, print_test reports the failure under the Cut error prefix
// rather than print_receipt's Failed to build receipt.
TEST_F(LibusbTest, TestPageReportsAPulledCableAsCutError) {
    DeviceSetup setup = printer_setup();
    setup.fates = {UrbFate::Complete, UrbFate::Disconnect};
    testbed.add(setup);
    auto host = make_host();
    auto printed = receipt::print_test(0x0416, 0x5011, "Shop", usb_printer_opener(*host));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), "Cut error: IO error: device disconnected");
}

struct OpenFailureCase {
    const char* name;
    DeviceSetup setup;
    std::uint16_t product_id;
    std::string error;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Copies the setup, applies one change and returns the copy. This lets each case be a single
// expression inside Values, since the captureless lambdas convert to this function pointer.
DeviceSetup with(DeviceSetup setup, void (*change)(DeviceSetup&)) {
    change(setup);
    return setup;
}

class LibusbOpenFailure : public LibusbTest,
                          public ::testing::WithParamInterface<OpenFailureCase> {};

// Every open failure is wrapped as Failed to open USB printer: IO error: plus the cause, and the
// device must have received no transfer at all.
TEST_P(LibusbOpenFailure, AnswersTheOpenErrorAndSendsNothing) {
    const auto& c = GetParam();
    auto& printer = testbed.add(c.setup);
    auto host = make_host();
    auto printed = receipt::print_receipt(test::worked_receipt(), 0x0416, c.product_id,
                                          usb_printer_opener(*host));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), "Failed to open USB printer: IO error: " + c.error);
    EXPECT_TRUE(printer.transfers().empty());
}

// Each case breaks one step of the open: the product ID 0x5012 is absent, the interface claim is
// busy, there is no active configuration, the active configuration 2 has no descriptor, or there
// is a bulk OUT with no bulk IN.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibusbOpenFailure,
    ::testing::Values(
        OpenFailureCase{"OtherProductOfTheVendor", printer_setup(), 0x5012, "USB device not found"},
        OpenFailureCase{"HeldByAnotherProgram",
                        with(printer_setup(), [](DeviceSetup& s) { s.claim_busy = true; }), 0x5011,
                        "could not be opened for exclusive access"},
        OpenFailureCase{"NotConfigured",
                        with(printer_setup(), [](DeviceSetup& s) { s.active_configuration = ""; }),
                        0x5011, "device is not configured"},
        OpenFailureCase{"ActiveConfigurationWithoutDescriptor",
                        with(printer_setup(), [](DeviceSetup& s) { s.active_configuration = "2"; }),
                        0x5011, "no descriptor found for active configuration 2"},
        OpenFailureCase{"OnlyBulkOut",
                        with(printer_setup(),
                             [](DeviceSetup& s) {
                                 s.configs = {config_descriptor({{0, 7, {{0x01}}}})};
                             }),
                        0x5011, "no suitable input or output endpoints found for USB device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibusbTest, SystemPrinterDriverIsDetachedForThePrintAndGivenBack) {
    DeviceSetup setup = printer_setup();
    // The device starts with a kernel driver bound to it.
    setup.kernel_driver = true;
    auto& printer = testbed.add(setup);
    auto host = make_host();
    {
        // The connection lives only inside this block. Leaving the block destroys it, which must
        // hand the interface back to the kernel driver.
        auto connection = open_usb_printer(*host, 0x0416, 0x5011);
        ASSERT_TRUE(connection.ok()) << connection.error().text();
        // While the connection is open, the driver is detached, and a write still goes through.
        EXPECT_FALSE(printer.driver_bound());
        ASSERT_TRUE(connection.value()->write("x").ok());
    }
    EXPECT_TRUE(printer.driver_bound());
}

TEST_F(LibusbTest, DiscoveryListsPrintersByClassAndDetectsAnyDevice) {
    testbed.add(printer_setup());
    testbed.add(test::keyboard_setup());
    // Class 0 defers to the interfaces: the first interface is vendor-specific and the second is
    // class 7 with bulk endpoints.
    DeviceSetup composite;  // class 0, the printer is its second interface
    composite.vendor_id = 0x1111;
    composite.product_id = 0x2222;
    composite.configs = {config_descriptor({{0, 0xFF, {}}, {1, 7, {{0x02}, {0x83}}}})};
    testbed.add(composite);
    // The expected entries below include the class 0 composite but not this class 0xEF device,
    // although it has the same interfaces. The keyboard is not listed either.
    DeviceSetup miscellaneous = composite;  // the same interfaces under class 0xEF
    miscellaneous.device_class = 0xEF;
    miscellaneous.product_id = 0x3333;
    testbed.add(miscellaneous);
    DeviceSetup twin = printer_setup();
    // Same IDs and strings as the first printer but no serial, so the two are told apart by
    // serialNumber null.
    twin.serial.reset();
    testbed.add(twin);
    auto host = make_host();

    const auto printers = list_usb_printers(*host);
    std::multiset<std::string> entries;
    // A multiset compares the entries without depending on order, and it keeps the two same-ID
    // printers as separate entries. Order is checked on its own below.
    for (const auto& p : printers) entries.insert(to_json(p).dump());
    EXPECT_EQ(entries, (std::multiset<std::string>{
                           R"({"vendorId":1046,"productId":20497,"productName":"POS-80",)"
                           R"("manufacturer":"Winbond","serialNumber":"A1"})",
                           R"({"vendorId":4369,"productId":8738,"productName":null,)"
                           R"("manufacturer":null,"serialNumber":null})",
                           R"({"vendorId":1046,"productId":20497,"productName":"POS-80",)"
                           R"("manufacturer":"Winbond","serialNumber":null})"}));
    // In the host's enumeration order.
    using Key = std::pair<std::uint16_t, std::optional<std::string>>;
    // The filter picks out exactly the three listed devices (class 7, or the composite's 0x2222),
    // so the listing must keep the host's enumeration order.
    std::vector<Key> enumerated;
    const auto devices = host->enumerate().value();
    for (const auto& d : devices) {
        if (d.device_class == 7 || d.product_id == 0x2222) {
            enumerated.emplace_back(d.product_id, d.serial_number);
        }
    }
    std::vector<Key> listed;
    for (const auto& p : printers) listed.emplace_back(p.productId, p.serialNumber);
    EXPECT_EQ(listed, enumerated);
    // detect_printer matches the IDs alone, so a keyboard counts as found and its product name is
    // reported. A device without a product string reports null. Its keys are snake_case, unlike
    // the camelCase list entries.
    EXPECT_EQ(to_json(detect_printer(*host, 0x046d, 0xc31c)).dump(),
              R"({"found":true,"product_name":"USB Keyboard"})");
    EXPECT_EQ(to_json(detect_printer(*host, 0x1111, 0x2222)).dump(),
              R"({"found":true,"product_name":null})");
}

// Two printers with identical IDs, told apart only by serial.
TEST_F(LibusbTest, TwinPrintersPrintOnTheFirstInEnumerationOrder) {
    DeviceSetup a = printer_setup();
    a.serial = "A";
    DeviceSetup b = printer_setup();
    b.serial = "B";
    auto& printer_a = testbed.add(a);
    auto& printer_b = testbed.add(b);
    auto host = make_host();
    const auto devices = host->enumerate().value();
    ASSERT_EQ(devices.size(), 2u);
    // Enumeration order is not fixed by the testbed, so the printer that enumerates first is found
    // through its serial.
    auto& first = devices[0].serial_number == "A" ? printer_a : printer_b;
    auto& second = &first == &printer_a ? printer_b : printer_a;

    auto connection = open_usb_printer(*host, 0x0416, 0x5011);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection.value()->write("x").ok());
    EXPECT_EQ(first.transfers().size(), 1u);
    EXPECT_EQ(second.transfers().size(), 0u);
    // detect_printer answers found once, although two devices match.
    EXPECT_EQ(to_json(detect_printer(*host, 0x0416, 0x5011)).dump(),
              R"({"found":true,"product_name":"POS-80"})");
}

// With an empty bus, listing gives an empty array, detect gives found false, and open fails with
// the not-found text.
TEST_F(LibusbTest, NoDevicesAtAll) {
    auto host = make_host();
    EXPECT_EQ(to_json(list_usb_printers(*host)).dump(), "[]");
    EXPECT_EQ(to_json(detect_printer(*host, 0x0416, 0x5011)).dump(),
              R"({"found":false,"product_name":null})");
    auto connection = open_usb_printer(*host, 0x0416, 0x5011);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().text(), "IO error: USB device not found");
}

// Counts emitted events; waits for them with a bound.
struct EmitLog {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    // The lambda captures this, so the EmitLog must outlive every watcher holding it. In these
    // tests log is declared before watcher and is therefore destroyed after it.
    UsbChangeEmit emitter() {
        return [this] {
            const std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    // The predicate form also returns at once if n was already reached, and it re-checks after
    // spurious wakeups. It answers false when the limit passes first.
    bool wait_for(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= n; });
    }
    int value() {
        const std::lock_guard lock(mutex);
        return count;
    }
};

// A clock a second further on at every reading, so the throttle lets every notification by.
WatcherNow stepping_clock() {
    // Each call adds one second before returning, so even the first reading is 1s past creation.
    // Consecutive readings are always 1000 ms apart, which is more than the throttle's 500 ms
    // window.
    return [t = WatcherClock::now()]() mutable { return t += 1s; };
}

// The printer is present before the watcher starts, so it must not emit. The count of exactly 2
// covers only the keyboard's arrival and removal.
TEST_F(LibusbTest, WatcherSeesArrivalAndDepartureButNotDevicesAlreadyThere) {
    testbed.add(printer_setup());
    auto host = make_host();
    EmitLog log;
    auto watcher = start_usb_watcher(*host, log.emitter(), stepping_clock());
    ASSERT_TRUE(watcher->watching());

    DeviceSetup keyboard;
    keyboard.vendor_id = 0x046d;
    keyboard.configs = {config_descriptor({{0, 3, {{0x81, 3}}}})};
    auto& plugged = testbed.add(keyboard);
    ASSERT_TRUE(log.wait_for(1)) << "arrival";
    testbed.remove(plugged);
    ASSERT_TRUE(log.wait_for(2)) << "departure";
    EXPECT_EQ(log.value(), 2);
}

TEST_F(LibusbTest, WatcherEndsWhenItsHostIsDestroyed) {
    auto host = make_host();
    EmitLog log;
    auto watcher = start_usb_watcher(*host, log.emitter(), stepping_clock());
    ASSERT_TRUE(watcher->watching());
    // The host is destroyed before the watcher. The watcher's thread must end by itself, and the
    // device added afterwards must not reach the emitter.
    host.reset();
    testbed.add(printer_setup());  // nobody listens any more
    watcher.reset();               // joins a thread that has already ended
    EXPECT_EQ(log.value(), 0);
}

// The watcher thread runs on the same host while the print job makes its transfers, and every
// block must still arrive.
TEST_F(LibusbTest, PrintingWhileTheWatcherHandlesEvents) {
    auto& printer = testbed.add(printer_setup());
    auto host = make_host();
    EmitLog log;
    auto watcher = start_usb_watcher(*host, log.emitter(), stepping_clock());
    auto printed =
        receipt::print_receipt(test::worked_receipt(), 0x0416, 0x5011, usb_printer_opener(*host));
    ASSERT_TRUE(printed.ok()) << printed.error();
    EXPECT_EQ(printer.transfers().size(), worked_receipt_blocks().size());
}

}  // namespace
}  // namespace zuna::printer
