// The USB host operations the printer code needs, as an interface (make_libusb_host: libusb).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zuna::printer {

using Bytes = std::vector<std::uint8_t>;

// One attached device as enumerated, in the host's order.
struct UsbDevice {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint8_t device_class = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    // bInterfaceNumber of each interface of the active configuration, in host order.
    std::vector<std::uint8_t> interface_numbers;
    // The host's own reference to the device, for open(); opaque to callers.
    std::shared_ptr<void> ref;
};

// How a bulk transfer ended.
enum class TransferStatus { Completed, Cancelled, Stall, Disconnected, Fault, TimedOut, Other };

// An open device. Destroying it releases a claimed interface (giving a detached system driver
// back) and closes the device.
class UsbDeviceHandle {
  public:
    virtual ~UsbDeviceHandle() = default;

    // Raw bytes of the active configuration's descriptor; fails with "device is not
    // configured" or "no descriptor found for active configuration N".
    virtual Result<Bytes, std::string> active_config_descriptor() = 0;
    // Raw bytes of every readable configuration descriptor, by index.
    virtual std::vector<Bytes> config_descriptors() = 0;
    // Claims the interface, detaching a system driver first where the host has one. Fails with
    // "could not be opened for exclusive access", "interface not found" or the host's text.
    virtual Status<std::string> claim_interface(std::uint8_t number) = 0;
    // Submits the whole block as one bulk OUT transfer and waits for it to end. A transfer
    // still running after `timeout` is cancelled and reported as TimedOut.
    virtual TransferStatus bulk_out(std::uint8_t endpoint, std::string_view bytes,
                                    std::chrono::milliseconds timeout) = 0;
};

enum class HotplugEvent { Arrived, Left };

// Device arrivals and departures from the moment the stream was created.
class HotplugStream {
  public:
    virtual ~HotplugStream() = default;
    // Waits for the next notification; nullopt once the stream has ended (closed, or its host
    // destroyed).
    virtual std::optional<HotplugEvent> next() = 0;
    // Ends the stream: a waiting next() returns nullopt. Safe from any thread.
    virtual void close() = 0;
};

class UsbHost {
  public:
    virtual ~UsbHost() = default;

    // Devices whose descriptors cannot be read are left out.
    virtual Result<std::vector<UsbDevice>, std::string> enumerate() = 0;
    virtual Result<std::unique_ptr<UsbDeviceHandle>, std::string> open(const UsbDevice& device) = 0;
    virtual Result<std::unique_ptr<HotplugStream>, std::string> watch_hotplug() = 0;
};

// The libusb host. Each one owns its own libusb context; any number may be created and
// destroyed in a process. Destroying it ends its hot-plug streams.
Result<std::unique_ptr<UsbHost>, std::string> make_libusb_host();

}  // namespace zuna::printer
