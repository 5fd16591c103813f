// Printer discovery: which attached USB devices are printers, and whether one printer is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printer/usb_host.hpp"

namespace zuna::printer {

struct UsbPrinterInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::string> productName;
    std::optional<std::string> manufacturer;
    std::optional<std::string> serialNumber;
    bool operator==(const UsbPrinterInfo&) const = default;
};

struct PrinterDetection {
    bool found = false;
    std::optional<std::string> product_name;
    bool operator==(const PrinterDetection&) const = default;
};

// Device class 7; or class 0 with an interface of class 7 in any configuration (the device is
// opened to read them; failures mean "not a printer").
bool is_printer_device(UsbHost& host, const UsbDevice& device);

// Every attached printer in enumeration order; empty when enumeration fails.
std::vector<UsbPrinterInfo> list_usb_printers(UsbHost& host);

// The first attached device with both ids, of any class.
PrinterDetection detect_printer(UsbHost& host, std::uint16_t vendorId, std::uint16_t productId);

// The answers as the page receives them. Ordered JSON keeps the keys in the documented order
// (vendorId, productId, productName, manufacturer, serialNumber; found, product_name); absent
// strings are null.
nlohmann::ordered_json to_json(const UsbPrinterInfo& info);
nlohmann::ordered_json to_json(const std::vector<UsbPrinterInfo>& printers);
nlohmann::ordered_json to_json(const PrinterDetection& detection);

}  // namespace zuna::printer
