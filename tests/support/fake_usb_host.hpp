// A scripted USB host for the logic above the host seam: device choice, endpoints, discovery.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "printer/usb_host.hpp"

namespace zuna::test {

struct FakeDevice {
    printer::UsbDevice info;
    bool openable = true;
    // Returned as is by the handle's active_config_descriptor; set it to an error to script a
    // failing read.
    Result<printer::Bytes, std::string> active_config = printer::Bytes{};
    std::vector<printer::Bytes> configs;  // the readable ones
    // When set, claim_interface fails with this message and logs nothing.
    std::optional<std::string> claim_error;
    printer::TransferStatus transfer_status = printer::TransferStatus::Completed;
};

struct BulkOut {
    std::uint8_t endpoint;
    std::string bytes;
    std::chrono::milliseconds timeout;
};

// What the host was asked to do, across all devices.
struct HostLog {
    // Indexes into devices, appended only when open succeeds; closed gets the index as each handle
    // is destroyed.
    std::vector<std::size_t> opened;  // device indexes
    std::vector<std::size_t> closed;
    std::vector<std::uint8_t> claimed;
    std::vector<BulkOut> transfers;
};

class FakeHost : public printer::UsbHost {
  public:
    std::vector<FakeDevice> devices;
    std::optional<std::string> enumerate_error;
    std::optional<std::string> hotplug_error;
    // Shared with every handle, so the records remain after the handles are gone.
    std::shared_ptr<HostLog> log = std::make_shared<HostLog>();

    // The returned reference points into devices and may be invalidated by the next add, because
    // push_back can reallocate, so script each device before adding another.
    FakeDevice& add(std::uint16_t vendor, std::uint16_t product, std::uint8_t klass = 7) {
        FakeDevice d;
        d.info.vendor_id = vendor;
        d.info.product_id = product;
        d.info.device_class = klass;
        d.info.interface_numbers = {0};
        devices.push_back(std::move(d));
        return devices.back();
    }

    Result<std::vector<printer::UsbDevice>, std::string> enumerate() override {
        if (enumerate_error) return err(*enumerate_error);
        std::vector<printer::UsbDevice> out;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            out.push_back(devices[i].info);
            // ref carries the device's index for open to read back, so open expects a UsbDevice
            // that came from this enumerate.
            out.back().ref = std::make_shared<std::size_t>(i);
        }
        return out;
    }

    Result<std::unique_ptr<printer::UsbDeviceHandle>, std::string> open(
        const printer::UsbDevice& device) override {
        const std::size_t index = *static_cast<const std::size_t*>(device.ref.get());
        // An unopenable device fails before it is logged, so opened lists only successful opens.
        if (!devices[index].openable) return err(std::string("Access denied"));
        log->opened.push_back(index);
        // The handle gets a copy of the FakeDevice, so changes made to devices after open do not
        // reach an open handle.
        return std::unique_ptr<printer::UsbDeviceHandle>(
            std::make_unique<Handle>(devices[index], index, log));
    }

    Result<std::unique_ptr<printer::HotplugStream>, std::string> watch_hotplug() override {
        // Hotplug watching always fails, with hotplug_error or "not scripted".
        return err(hotplug_error.value_or("not scripted"));
    }

  private:
    class Handle : public printer::UsbDeviceHandle {
      public:
        Handle(FakeDevice d, std::size_t index, std::shared_ptr<HostLog> log)
            : device_(std::move(d)), index_(index), log_(std::move(log)) {}
        ~Handle() override { log_->closed.push_back(index_); }
        Result<printer::Bytes, std::string> active_config_descriptor() override {
            return device_.active_config;
        }
        std::vector<printer::Bytes> config_descriptors() override { return device_.configs; }
        Status<std::string> claim_interface(std::uint8_t number) override {
            if (device_.claim_error) return err(*device_.claim_error);
            log_->claimed.push_back(number);
            return {};
        }
        printer::TransferStatus bulk_out(std::uint8_t endpoint, std::string_view bytes,
                                         std::chrono::milliseconds timeout) override {
            // Every transfer is logged with its bytes, whatever status is then returned.
            log_->transfers.push_back({endpoint, std::string(bytes), timeout});
            return device_.transfer_status;
        }

      private:
        FakeDevice device_;
        std::size_t index_;
        std::shared_ptr<HostLog> log_;
    };
};

}  // namespace zuna::test
