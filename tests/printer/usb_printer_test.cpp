// Opening a printer and writing to it over a scripted USB host: choice, endpoints, error texts.
#include <gtest/gtest.h>

#include "printer/usb_printer.hpp"
#include "support/fake_usb_host.hpp"
#include "support/usb_descriptors.hpp"

namespace zuna::printer {
namespace {

using test::config_descriptor;
using test::Endpoint;
using test::FakeHost;

// Builds a descriptor byte string from a literal list.
Bytes raw(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

struct EndpointCase {
    const char* name;
    Bytes config;
    // nullopt means find_printer_endpoints must find no usable pair.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> expected;  // out, in
};

void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << c.name;
}

class EndpointWalk : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointWalk, TakesTheLastBulkOutAndInOfTheFirstInterfaceDescriptor) {
    const auto& c = GetParam();
    // Parses a raw configuration descriptor and returns the bulk OUT and IN addresses of the first
    // interface descriptor.
    const auto found = find_printer_endpoints(c.config);
    if (!c.expected) {
        EXPECT_FALSE(found.has_value());
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->out_endpoint, c.expected->first);
    EXPECT_EQ(found->in_endpoint, c.expected->second);
}

// USB descriptors start with a length byte and a type byte (4 for an interface, 5 for an
// endpoint). An interface needs 9 bytes and an endpoint 7, so the lengths 8 and 6 here mark
// descriptors that are too short.
const Bytes kShortInterface = raw({8, 4, 0, 0, 2, 7, 1, 2});
const Bytes kInterface1 = raw({9, 4, 1, 0, 2, 7, 1, 2, 0});
const Bytes kOut5 = raw({7, 5, 0x05, 2, 64, 0, 0});
const Bytes kShortOut6 = raw({6, 5, 0x06, 2, 64, 0});

// Joins descriptors into one configuration, so hand-built malformed pieces can follow valid ones.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Worked cases: with 0x01, 0x82 and 0x03, the later 0x03 replaces 0x01 as OUT. When the first
// interface has no endpoints, the result is nullopt even though interface 1 has a full pair. In
// ShortInterfaceIgnored, the endpoint after the short interface is skipped, so 0x05 under
// kInterface1 is the OUT. A length of 40 with three bytes left stops the walk and keeps the pair
// found so far.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointWalk,
    ::testing::Values(
        EndpointCase{"OutAndIn", config_descriptor({{0, 7, {{0x01}, {0x82}}}}), {{0x01, 0x82}}},
        EndpointCase{
            "LaterOutWins", config_descriptor({{0, 7, {{0x01}, {0x82}, {0x03}}}}), {{0x03, 0x82}}},
        EndpointCase{
            "LaterInWins", config_descriptor({{0, 7, {{0x81}, {0x02}, {0x84}}}}), {{0x02, 0x84}}},
        EndpointCase{"InterruptAndIsochronousIgnored",
                     config_descriptor({{0, 7, {{0x01}, {0x03, 3}, {0x05, 1}, {0x82}, {0x86, 3}}}}),
                     {{0x01, 0x82}}},
        EndpointCase{"OnlyOut", config_descriptor({{0, 7, {{0x01}}}}), std::nullopt},
        EndpointCase{"OnlyIn", config_descriptor({{0, 7, {{0x82}}}}), std::nullopt},
        // A composite device whose printer is its second interface.
        EndpointCase{"FirstInterfaceWithoutEndpoints",
                     config_descriptor({{0, 0xFF, {}}, {1, 7, {{0x01}, {0x82}}}}), std::nullopt},
        // The first alternate setting counts, not a later one of the same interface.
        EndpointCase{"AlternateSettingNotUsed",
                     config_descriptor({{0, 7, {{0x01}, {0x82}}}, {0, 7, {{0x03}, {0x84}}, 1}}),
                     {{0x01, 0x82}}},
        EndpointCase{"NoInterfaceDescriptor", raw({9, 2, 9, 0, 0, 1, 0, 0xC0, 50}), std::nullopt},
        EndpointCase{"EmptyDescriptor", Bytes{}, std::nullopt},
        // A short interface descriptor is not an interface; its endpoints are not walked.
        EndpointCase{"ShortInterfaceIgnored",
                     concat({raw({9, 2, 0, 0, 1, 1, 0, 0xC0, 50}), kShortInterface,
                             raw({7, 5, 0x01, 2, 64, 0, 0}), kInterface1, kOut5,
                             raw({7, 5, 0x82, 2, 64, 0, 0})}),
                     {{0x05, 0x82}}},
        EndpointCase{"ShortEndpointIgnored",
                     concat({config_descriptor({{0, 7, {{0x01}, {0x82}}}}), kShortOut6}),
                     {{0x01, 0x82}}},
        EndpointCase{"TruncatedLengthStopsTheWalk",
                     concat({config_descriptor({{0, 7, {{0x01}, {0x82}}}}), raw({40, 5, 0x03})}),
                     {{0x01, 0x82}}}),
    [](const auto& info) { return std::string(info.param.name); });

class OpenPrinter : public ::testing::Test {
  protected:
    // Scripted host: its log records opens, claims, closes and transfers by device index.
    FakeHost host;

    // Each call adds another device, with a descriptor giving bulk OUT 0x01 and bulk IN 0x82.
    test::FakeDevice& printer(std::uint16_t vendor = 0x0416, std::uint16_t product = 0x5011) {
        auto& d = host.add(vendor, product);
        d.active_config = config_descriptor({{0, 7, {{0x01}, {0x82}}}});
        return d;
    }

    // Answers opened on success. Otherwise it answers the error text, and it checks that every
    // open failure is of Transport kind.
    std::string open_error(std::uint16_t vendor = 0x0416, std::uint16_t product = 0x5011) {
        auto c = open_usb_printer(host, vendor, product);
        if (c.ok()) return "opened";
        EXPECT_EQ(c.error().kind, PrintError::Kind::Transport);
        return c.error().text();
    }
};

TEST_F(OpenPrinter, TakesTheFirstDeviceWithBothIds) {
    host.add(0x0416, 0x9999);  // vendor matches, product does not
    host.add(0x1234, 0x5011);  // product matches, vendor does not
    // Calling printer() twice adds two matching devices, at indexes 2 and 3, after the two
    // near-misses at 0 and 1.
    printer().info.interface_numbers = {3, 0};
    printer().info.interface_numbers = {5};  // an identical second printer
    auto c = open_usb_printer(host, 0x0416, 0x5011, std::chrono::milliseconds(250));
    ASSERT_TRUE(c.ok()) << c.error().text();
    // Only index 2 is opened: the first device with both IDs wins. Its first listed interface, 3,
    // is claimed even though 0 is lower.
    EXPECT_EQ(host.log->opened, std::vector<std::size_t>{2});
    EXPECT_EQ(host.log->claimed, std::vector<std::uint8_t>{3}) << "the first listed interface";
    EXPECT_EQ(c.value()->vendor_id(), 0x0416);
    EXPECT_EQ(c.value()->product_id(), 0x5011);
    EXPECT_EQ(c.value()->out_endpoint(), 0x01);
    EXPECT_EQ(c.value()->in_endpoint(), 0x82);

    ASSERT_TRUE(c.value()->write("\x1b@").ok());
    ASSERT_TRUE(c.value()->write("").ok());
    ASSERT_EQ(host.log->transfers.size(), 2u);
    EXPECT_EQ(host.log->transfers[0].endpoint, 0x01);
    EXPECT_EQ(host.log->transfers[0].bytes, "\x1b@");
    // The timeout given at open is passed to every transfer.
    EXPECT_EQ(host.log->transfers[0].timeout, std::chrono::milliseconds(250));
    EXPECT_EQ(host.log->transfers[1].bytes, "");
    // Destroying the connection closes the device it opened.
    c.value().reset();
    EXPECT_EQ(host.log->closed, std::vector<std::size_t>{2}) << "dropping the connection closes";
}

TEST_F(OpenPrinter, WritesWaitAtMostTenSecondsByDefault) {
    printer();
    auto c = open_usb_printer(host, 0x0416, 0x5011);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.value()->write("x").ok());
    EXPECT_EQ(host.log->transfers.at(0).timeout, std::chrono::seconds(10));
}

// Each block breaks one open step in turn and restores it before the next, so the later checks
// reach further into the open sequence.
TEST_F(OpenPrinter, FailuresOfEachStep) {
    EXPECT_EQ(open_error(), "IO error: USB device not found");

    printer(0x0416, 0x5012);
    EXPECT_EQ(open_error(0x0416, 0x5011), "IO error: USB device not found");

    host.devices.clear();
    host.enumerate_error = "Input/Output Error";
    EXPECT_EQ(open_error(), "IO error: Input/Output Error");
    host.enumerate_error.reset();

    auto& d = printer();
    d.openable = false;
    EXPECT_EQ(open_error(), "IO error: Access denied");
    d.openable = true;

    for (const char* e :
         {"device is not configured", "no descriptor found for active configuration 2"}) {
        // An error in place of the active descriptor is passed through verbatim after the IO error
        // prefix.
        d.active_config = err(std::string(e));
        EXPECT_EQ(open_error(), std::string("IO error: ") + e);
    }

    d.active_config = config_descriptor({{0, 7, {{0x01}}}});
    EXPECT_EQ(open_error(), "IO error: no suitable input or output endpoints found for USB device");

    d.active_config = config_descriptor({{0, 7, {{0x01}, {0x82}}}});
    d.info.interface_numbers.clear();
    EXPECT_EQ(open_error(), "IO error: no suitable interface number found for USB device");

    d.info.interface_numbers = {0};
    for (const char* e :
         {"could not be opened for exclusive access", "interface not found", "Pipe error"}) {
        d.claim_error = e;
        EXPECT_EQ(open_error(), std::string("IO error: ") + e);
    }
    // No claim succeeded in any of these attempts, so the log of successful claims stays empty.
    EXPECT_TRUE(host.log->claimed.empty());
    // Every open in this test failed, so equal counts mean each failure path closed the device it
    // had opened.
    EXPECT_EQ(host.log->opened.size(), host.log->closed.size()) << "every failed open closes";
}

TEST_F(OpenPrinter, WriteFailureTexts) {
    // Each transfer status maps to a fixed text, wrapped by PrintError::transport.
    const std::pair<TransferStatus, const char*> cases[] = {
        {TransferStatus::Cancelled, "transfer was cancelled"},
        {TransferStatus::Stall, "endpoint STALL condition"},
        {TransferStatus::Disconnected, "device disconnected"},
        {TransferStatus::Fault, "hardware fault or protocol violation"},
        {TransferStatus::TimedOut, "transfer timed out"},
        {TransferStatus::Other, "unknown error"},
    };
    auto& d = printer();
    for (const auto& [status, text] : cases) {
        d.transfer_status = status;
        // Reopened for every status. The open succeeds, and only the write carries the scripted
        // status.
        auto c = open_usb_printer(host, 0x0416, 0x5011);
        ASSERT_TRUE(c.ok());
        auto w = c.value()->write("x");
        ASSERT_FALSE(w.ok()) << text;
        EXPECT_EQ(w.error(), PrintError::transport(text));
    }
}

}  // namespace
}  // namespace zuna::printer
