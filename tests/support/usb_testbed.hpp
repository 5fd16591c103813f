// umockdev-emulated USB devices answering libusb's usbfs ioctls: USB tests, zuna-printer-sim.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/usb_descriptors.hpp"

namespace zuna::test {

// What the device does with a bulk URB it is given.
enum class UrbFate {
    Complete,    // takes all the bytes
    Stall,       // the endpoint stalls (EPIPE)
    Disconnect,  // the cable is pulled: this URB fails, every later request gets ENODEV
    Hold,        // never completes on its own (paper out); only a discard ends it
};

// What a device saw, for an observer: an interface claimed or released, a bulk transfer taken.
enum class DeviceEvent { Claim, Release, Transfer };

struct DeviceSetup {
    std::uint16_t vendor_id = 0x0416;
    std::uint16_t product_id = 0x5011;
    std::uint8_t device_class = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::vector<Bytes> configs{printer_config()};
    // The bConfigurationValue attribute; empty for a device with no active configuration.
    std::string active_configuration = "1";
    // A system printer driver (usblp) is bound to the interfaces.
    bool kernel_driver = false;
    // Another program holds the interfaces: claims fail with EBUSY.
    bool claim_busy = false;
    // The fate of the n-th bulk URB (0-based); URBs beyond the list complete.
    std::vector<UrbFate> fates;
    // Called on umockdev's worker thread, with the device's lock held (it must not call back
    // into the device); `bytes` is empty except for a transfer.
    std::function<void(DeviceEvent, const std::string& bytes)> observer;
};

// A device that is no printer: a keyboard (interface class 3, an interrupt IN endpoint).
inline DeviceSetup keyboard_setup() {
    DeviceSetup keyboard;
    keyboard.vendor_id = 0x046d;
    keyboard.product_id = 0xc31c;
    keyboard.product = "USB Keyboard";
    keyboard.configs = {config_descriptor({{0, 3, {{0x81, 3}}}})};
    return keyboard;
}

struct Transfer {
    std::uint8_t endpoint = 0;
    std::string bytes;
};

class EmulatedDevice;

// A umockdev testbed whose devices answer the usbfs ioctls libusb sends (claim, bulk URBs, reap,
// discard, driver re-attach). The program must run under umockdev's preload library; create
// the testbed before the libusb host, since a libusb context only sees devices of a testbed
// that existed when the context was made. Child processes inherit the emulation (UMOCKDEV_DIR
// and the preload in LD_PRELOAD).
class UsbTestbed {
  public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Plugs a device in (with an "add" event).
    EmulatedDevice& add(const DeviceSetup& setup);
    // Unplugs it (a "remove" event, then the device is gone).
    void remove(EmulatedDevice& device);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class EmulatedDevice {
  public:
    // What the device has received, in order.
    std::vector<Transfer> transfers() const;
    // Waits (bounded) until `count` URBs have been submitted; false on time-out.
    bool wait_for_submitted(std::size_t count, std::chrono::milliseconds limit) const;
    int claims() const;
    int releases() const;
    bool driver_bound() const;
    // URBs submitted but not yet reaped.
    std::size_t in_flight() const;

    struct State;
    explicit EmulatedDevice(std::unique_ptr<State> state);
    ~EmulatedDevice();
    State& state() { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

}  // namespace zuna::test
