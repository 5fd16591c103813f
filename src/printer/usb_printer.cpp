// Opening a USB receipt printer by its ids, and one bulk OUT transfer per written block.
#include "printer/usb_printer.hpp"

#include <algorithm>
#include <utility>

namespace zuna::printer {
namespace {

// Descriptor type codes compared against each descriptor's second byte. Interface is 4 and
// endpoint is 5 in the USB standard descriptor layout.
constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;

// Every failure in this file is reported through this wrapper, so each error it returns is a
// transport PrintError.
PrintError transport(std::string message) {
    return PrintError::transport(std::move(message));
}

// Turns a failed transfer status into the transport error's message. write never passes Completed
// here, and any status not listed falls through to "unknown error".
std::string transfer_error_text(TransferStatus status) {
    switch (status) {
        case TransferStatus::Cancelled:
            return "transfer was cancelled";
        case TransferStatus::Stall:
            return "endpoint STALL condition";
        case TransferStatus::Disconnected:
            return "device disconnected";
        case TransferStatus::Fault:
            return "hardware fault or protocol violation";
        case TransferStatus::TimedOut:
            return "transfer timed out";
        default:
            return "unknown error";
    }
}

}  // namespace

std::optional<PrinterEndpoints> find_printer_endpoints(std::span<const std::uint8_t> config) {
    std::optional<std::uint8_t> out;
    std::optional<std::uint8_t> in;
    // Set at the first interface descriptor. A second interface descriptor ends the walk, so
    // endpoints of later interfaces or alternate settings are never looked at.
    bool in_first_interface = false;
    std::size_t pos = 0;
    // Each descriptor begins with its length byte and then its type byte, so a header can only be
    // read while two bytes remain.
    while (pos + 2 <= config.size()) {
        const std::size_t length = config[pos];
        // Without the length floor, a zero length byte would leave pos unchanged and loop forever.
        // Stopping keeps whatever endpoints were found so far.
        if (length < 2 || pos + length > config.size()) break;  // malformed: stop walking
        const std::uint8_t type = config[pos + 1];
        // 9 and 7 are the standard interface and endpoint descriptor sizes. Shorter descriptors of
        // those types are skipped instead of being read past their end.
        if (type == kInterfaceDescriptor && length >= 9) {
            if (in_first_interface) break;
            in_first_interface = true;
        } else if (type == kEndpointDescriptor && length >= 7 && in_first_interface) {
            const std::uint8_t address = config[pos + 2];
            const std::uint8_t attributes = config[pos + 3];
            // bmAttributes bits 0 and 1 equal to 2 mean a bulk endpoint, and address bit 7 picks
            // the direction: 0x81 goes to in, 0x02 to out. A later bulk endpoint of the same
            // direction overwrites an earlier one.
            if ((attributes & 3) == 2) ((address & 0x80) ? in : out) = address;
        }
        pos += length;
    }
    // Both directions are required, although write only ever uses the OUT endpoint.
    if (!out || !in) return std::nullopt;
    return PrinterEndpoints{*out, *in};
}

UsbPrinterConnection::UsbPrinterConnection(std::uint16_t vendor_id, std::uint16_t product_id,
                                           PrinterEndpoints endpoints,
                                           std::unique_ptr<UsbDeviceHandle> handle,
                                           std::chrono::milliseconds write_timeout)
    : vendor_id_(vendor_id),
      product_id_(product_id),
      endpoints_(endpoints),
      write_timeout_(write_timeout),
      handle_(std::move(handle)) {}

PrintStatus UsbPrinterConnection::write(std::string_view bytes) {
    // Only one bulk transfer runs through this connection at a time, so blocks written from
    // different threads go out one after another.
    const std::lock_guard lock(write_mutex_);
    const TransferStatus status = handle_->bulk_out(endpoints_.out_endpoint, bytes, write_timeout_);
    // Any status other than Completed becomes a transport error, including a timeout after
    // write_timeout_.
    if (status != TransferStatus::Completed) return err(transport(transfer_error_text(status)));
    return {};
}

Result<std::unique_ptr<UsbPrinterConnection>, PrintError> open_usb_printer(
    UsbHost& host, std::uint16_t vendor_id, std::uint16_t product_id,
    std::chrono::milliseconds write_timeout) {
    // Of several attached devices with the same vendor and product ids, only the first in
    // enumeration order is used.
    auto devices = host.enumerate();
    if (!devices) return err(transport(devices.error()));
    const auto& list = devices.value();
    const auto device = std::find_if(list.begin(), list.end(), [&](const UsbDevice& d) {
        return d.vendor_id == vendor_id && d.product_id == product_id;
    });
    if (device == list.end()) return err(transport("USB device not found"));

    // The configuration and endpoints are checked before claiming, so a device without a bulk pair
    // is never claimed. On each early return the opened handle is destroyed along with its Result.
    auto handle = host.open(*device);
    if (!handle) return err(transport(handle.error()));
    auto config = handle.value()->active_config_descriptor();
    if (!config) return err(transport(config.error()));
    const auto endpoints = find_printer_endpoints(config.value());
    if (!endpoints) {
        return err(transport("no suitable input or output endpoints found for USB device"));
    }
    if (device->interface_numbers.empty()) {
        return err(transport("no suitable interface number found for USB device"));
    }
    // The first interface number in the device's list is the one claimed.
    if (auto claimed = handle.value()->claim_interface(device->interface_numbers.front());
        !claimed) {
        return err(transport(claimed.error()));
    }
    // The handle's ownership moves into the connection, which keeps it for its whole life.
    return std::make_unique<UsbPrinterConnection>(vendor_id, product_id, *endpoints,
                                                  std::move(handle).value(), write_timeout);
}

UsbPrinterOpener usb_printer_opener(UsbHost& host, std::chrono::milliseconds write_timeout) {
    // host is captured by reference and must outlive the returned function; write_timeout is
    // copied.
    return [&host, write_timeout](
               std::uint16_t vendor_id,
               std::uint16_t product_id) -> Result<std::unique_ptr<PrinterConnection>, PrintError> {
        auto connection = open_usb_printer(host, vendor_id, product_id, write_timeout);
        if (!connection) return err(std::move(connection).error());
        // Converts the concrete connection to the PrinterConnection base type that the opener
        // signature returns.
        return std::unique_ptr<PrinterConnection>(std::move(connection).value());
    };
}

}  // namespace zuna::printer
