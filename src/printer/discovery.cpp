// Printer discovery over the USB host: the printer test, the list and the detection answer.
#include "printer/discovery.hpp"

namespace zuna::printer {
namespace {

// USB device class 7 marks a printer. Class 0 means the class is declared per interface instead.
constexpr std::uint8_t kPrinterClass = 7;
constexpr std::uint8_t kClassPerInterface = 0;

// The descriptors are walked as a chain of length-prefixed records, each starting with its length
// and its type. Type 4 is an interface, and its byte 5 holds the class. For example, a 9-byte
// configuration record at pos 0 followed by an interface at pos 9 is matched when config[14] is 7.
bool has_printer_interface(const Bytes& config) {
    std::size_t pos = 0;
    while (pos + 2 <= config.size()) {
        const std::size_t length = config[pos];
        // A length below 2 would stop pos from advancing. A record that runs past the buffer is
        // truncated. Both end the walk with whatever was found so far.
        if (length < 2 || pos + length > config.size()) break;
        if (config[pos + 1] == 4 && length >= 9 && config[pos + 5] == kPrinterClass) return true;
        pos += length;
    }
    return false;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

bool is_printer_device(UsbHost& host, const UsbDevice& device) {
    if (device.device_class == kPrinterClass) return true;
    // Devices with any other class are rejected without being opened.
    if (device.device_class != kClassPerInterface) return false;
    auto handle = host.open(device);
    if (!handle) return false;
    for (const Bytes& config : handle.value()->config_descriptors()) {
        if (has_printer_interface(config)) return true;
    }
    return false;
}

std::vector<UsbPrinterInfo> list_usb_printers(UsbHost& host) {
    auto devices = host.enumerate();
    // A failed enumeration gives the same empty list as "no printers attached".
    if (!devices) return {};
    std::vector<UsbPrinterInfo> printers;
    for (const UsbDevice& device : devices.value()) {
        if (!is_printer_device(host, device)) continue;
        printers.push_back({device.vendor_id, device.product_id, device.product,
                            device.manufacturer, device.serial_number});
    }
    return printers;
}

PrinterDetection detect_printer(UsbHost& host, std::uint16_t vendorId, std::uint16_t productId) {
    auto devices = host.enumerate();
    if (!devices) return {};
    for (const UsbDevice& device : devices.value()) {
        // Only the ids are compared, with no class test, so the first enumerated match wins.
        if (device.vendor_id == vendorId && device.product_id == productId) {
            return {true, device.product};
        }
    }
    return {};
}

nlohmann::ordered_json to_json(const UsbPrinterInfo& info) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["vendorId"] = info.vendorId;
    j["productId"] = info.productId;
    j["productName"] = optional_text(info.productName);
    j["manufacturer"] = optional_text(info.manufacturer);
    j["serialNumber"] = optional_text(info.serialNumber);
    return j;
}

nlohmann::ordered_json to_json(const std::vector<UsbPrinterInfo>& printers) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& p : printers) j.push_back(to_json(p));
    return j;
}

nlohmann::ordered_json to_json(const PrinterDetection& detection) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["found"] = detection.found;
    j["product_name"] = optional_text(detection.product_name);
    return j;
}

}  // namespace zuna::printer
