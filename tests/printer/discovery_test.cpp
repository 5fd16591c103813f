// Printer discovery over a scripted USB host: the class rules, the list, detection, and JSON.
#include <gtest/gtest.h>

#include "printer/discovery.hpp"
#include "support/fake_usb_host.hpp"
#include "support/usb_descriptors.hpp"

namespace zuna::printer {
namespace {

using test::config_descriptor;
using test::FakeHost;

struct ClassCase {
    const char* name;
    // With class 7 the cases expect a printer without further checks; with class 0 the decision
    // depends on the interfaces.
    std::uint8_t device_class;
    std::vector<Bytes> configs;
    // Whether the fake host lets the device be opened. opened says whether the host log should
    // show one open.
    bool openable;
    bool printer;
    bool opened;
};

void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

class PrinterTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(PrinterTest, DecidesByDeviceClassThenInterfaces) {
    const auto& c = GetParam();
    FakeHost host;
    auto& d = host.add(1, 2, c.device_class);
    d.configs = c.configs;
    d.openable = c.openable;
    const auto devices = host.enumerate().value();
    EXPECT_EQ(is_printer_device(host, devices.at(0)), c.printer);
    // Class 0 devices are opened to read their configurations; the other classes are decided
    // without opening.
    EXPECT_EQ(host.log->opened.size(), c.opened ? 1u : 0u);
    // Every open is paired with a close before is_printer_device returns.
    EXPECT_EQ(host.log->closed.size(), host.log->opened.size()) << "closed again at once";
}

const Bytes kHid = config_descriptor({{0, 3, {{0x81, 3}}}});
// The first configuration has no class-7 interface; the second has one in its second interface,
// with two endpoints.
const Bytes kPrinterSecond = config_descriptor({{0, 0xFF, {}}, {1, 7, {{0x01}, {0x82}}}});

// For class 0, every configuration and alternate setting is searched for a class-7 interface. An
// unopenable class 0 device is not a printer, and neither is a class 0xEF or 0xFF device, even
// with such an interface.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterTest,
    ::testing::Values(
        ClassCase{"Class7NotOpened", 7, {}, false, true, false},
        ClassCase{"Class0PrinterSecondInterface", 0, {kPrinterSecond}, true, true, true},
        ClassCase{
            "Class0PrinterInSecondConfiguration", 0, {kHid, kPrinterSecond}, true, true, true},
        ClassCase{"Class0PrinterAsAlternateSetting",
                  0,
                  {config_descriptor({{0, 3, {}}, {0, 7, {{0x01}, {0x82}}, 1}})},
                  true,
                  true,
                  true},
        ClassCase{"Class0Keyboard", 0, {kHid}, true, false, true},
        ClassCase{"Class0NoReadableConfiguration", 0, {}, true, false, true},
        ClassCase{"Class0Unopenable", 0, {kPrinterSecond}, false, false, false},
        ClassCase{"ClassEFWithPrinterInterface", 0xEF, {kPrinterSecond}, true, false, false},
        ClassCase{"VendorClassWithPrinterInterface", 0xFF, {kPrinterSecond}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, ListsPrintersInEnumerationOrderWithTheirStrings) {
    FakeHost host;
    // This device is added without a class and still appears in the list, so the default class of
    // add counts as a printer.
    auto& a = host.add(0x0416, 0x5011);
    a.info.product = "POS-80";
    a.info.manufacturer = "Winbond";
    a.info.serial_number = "A1";
    // A class 0 device with only the HID configuration is left out.
    host.add(0x046d, 0xc31c, 0).configs = {kHid};
    host.add(1234, 5678, 0).configs = {kPrinterSecond};
    // An identical second device is listed again, so the list is not deduplicated.
    auto& twin = host.add(0x0416, 0x5011);
    twin.info.product = "POS-80";
    twin.info.manufacturer = "Winbond";
    twin.info.serial_number = "A1";

    // The ids 0x0416 and 0x5011 appear as decimal 1046 and 20497, and missing strings appear as
    // null.
    EXPECT_EQ(to_json(list_usb_printers(host)).dump(),
              R"([{"vendorId":1046,"productId":20497,"productName":"POS-80",)"
              R"("manufacturer":"Winbond","serialNumber":"A1"},)"
              R"({"vendorId":1234,"productId":5678,"productName":null,"manufacturer":null,)"
              R"("serialNumber":null},)"
              R"({"vendorId":1046,"productId":20497,"productName":"POS-80",)"
              R"("manufacturer":"Winbond","serialNumber":"A1"}])");
}

TEST(Discovery, DetectsAnyDeviceByBothIdsAndReportsTheFirst) {
    FakeHost host;
    host.add(0x046d, 0x0001, 0).info.product = "Other keyboard";
    host.add(0x046d, 0xc31c, 0).info.product = "USB Keyboard";
    host.add(0x046d, 0xc31c, 0).info.product = "Second keyboard";
    host.add(0x0416, 0x5011);

    // Detection matches on both ids only, whatever the class, and reports the product string of
    // the first match.
    EXPECT_EQ(to_json(detect_printer(host, 0x046d, 0xc31c)).dump(),
              R"({"found":true,"product_name":"USB Keyboard"})");
    // A device that is found but has no product string gives product_name null.
    EXPECT_EQ(to_json(detect_printer(host, 0x0416, 0x5011)).dump(),
              R"({"found":true,"product_name":null})");
    EXPECT_EQ(to_json(detect_printer(host, 0x0416, 0x5012)).dump(),
              R"({"found":false,"product_name":null})");
    EXPECT_TRUE(host.log->opened.empty()) << "detection opens nothing";
}

TEST(Discovery, EnumerationFailureGivesEmptyAnswers) {
    FakeHost host;
    host.add(0x0416, 0x5011);
    // Enumeration fails while a device is present, and both queries degrade to empty answers
    // rather than errors.
    host.enumerate_error = "Input/Output Error";
    EXPECT_EQ(to_json(list_usb_printers(host)).dump(), "[]");
    EXPECT_EQ(to_json(detect_printer(host, 0x0416, 0x5011)).dump(),
              R"({"found":false,"product_name":null})");
}

TEST(Discovery, JsonOfADeviceWithoutStrings) {
    EXPECT_EQ(to_json(UsbPrinterInfo{1234, 5678, {}, {}, {}}).dump(),
              R"({"vendorId":1234,"productId":5678,"productName":null,"manufacturer":null,)"
              R"("serialNumber":null})");
}

}  // namespace
}  // namespace zuna::printer
