// The USB receipt printer: opening it by vendor and product id, and writing blocks to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "printer/escpos.hpp"
#include "printer/usb_host.hpp"

namespace zuna::printer {

// No write waits longer than this for the printer to take a block.
inline constexpr std::chrono::milliseconds kWriteTimeout{10'000};

struct PrinterEndpoints {
    std::uint8_t out_endpoint = 0;
    std::uint8_t in_endpoint = 0;
};

// The last bulk OUT and the last bulk IN endpoint of the first interface descriptor of a raw
// configuration descriptor; nullopt if either is missing.
std::optional<PrinterEndpoints> find_printer_endpoints(std::span<const std::uint8_t> config);

class UsbPrinterConnection final : public PrinterConnection {
  public:
    UsbPrinterConnection(std::uint16_t vendor_id, std::uint16_t product_id,
                         PrinterEndpoints endpoints, std::unique_ptr<UsbDeviceHandle> handle,
                         std::chrono::milliseconds write_timeout);

    // One bulk OUT transfer of exactly these bytes (an empty block is a zero-length transfer).
    PrintStatus write(std::string_view bytes) override;

    std::uint16_t vendor_id() const { return vendor_id_; }
    std::uint16_t product_id() const { return product_id_; }
    std::uint8_t out_endpoint() const { return endpoints_.out_endpoint; }
    std::uint8_t in_endpoint() const { return endpoints_.in_endpoint; }

  private:
    std::uint16_t vendor_id_;
    std::uint16_t product_id_;
    PrinterEndpoints endpoints_;
    std::chrono::milliseconds write_timeout_;
    std::mutex write_mutex_;
    std::unique_ptr<UsbDeviceHandle> handle_;  // the claimed interface
};

// Opens and claims the first attached device with both ids. Errors are Transport errors.
Result<std::unique_ptr<UsbPrinterConnection>, PrintError> open_usb_printer(
    UsbHost& host, std::uint16_t vendor_id, std::uint16_t product_id,
    std::chrono::milliseconds write_timeout = kWriteTimeout);

// open_usb_printer in the form the receipt and test page bodies take (receipt::PrinterOpener).
using UsbPrinterOpener = std::function<Result<std::unique_ptr<PrinterConnection>, PrintError>(
    std::uint16_t, std::uint16_t)>;
UsbPrinterOpener usb_printer_opener(UsbHost& host,
                                    std::chrono::milliseconds write_timeout = kWriteTimeout);

}  // namespace zuna::printer
