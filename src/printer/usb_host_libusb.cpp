// The USB host over libusb-1.0: enumeration, open, descriptors, claim, bulk OUT, hot-plug.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "printer/usb_host.hpp"

#ifdef __linux__
#include <dirent.h>
#endif

namespace zuna::printer {
namespace {

// Turns a libusb error code into its message text; this is the fallback text for every libusb
// failure below.
std::string usb_error_text(int code) {
    return libusb_strerror(code);
}

// One libusb context, shared by the host, its open devices and its hot-plug streams so that
// libusb_exit runs only after the last of them is gone.
class Context {
  public:
    // Takes ownership of a context from libusb_init; copying is deleted so libusb_exit runs
    // exactly once for it.
    explicit Context(libusb_context* ctx) : ctx_(ctx) {}
    ~Context() { libusb_exit(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    libusb_context* get() const { return ctx_; }

  private:
    libusb_context* ctx_;
};

// A counted reference to an enumerated device (UsbDevice::ref).
struct DeviceRef {
    std::shared_ptr<Context> context;
    libusb_device* device;

    // Takes its own libusb reference so the device outlives the list freed at the end of
    // enumerate(). It also holds the context, so libusb_exit cannot run before
    // libusb_unref_device.
    DeviceRef(std::shared_ptr<Context> c, libusb_device* d)
        : context(std::move(c)), device(libusb_ref_device(d)) {}
    ~DeviceRef() { libusb_unref_device(device); }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
};

struct DeviceListDeleter {
    // Frees the list and, with 1 as the second argument, drops the list's own reference on each
    // device; devices kept in a DeviceRef stay alive through that struct's reference.
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct ConfigDeleter {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;
struct TransferDeleter {
    void operator()(libusb_transfer* t) const { libusb_free_transfer(t); }
};

// Writes little-endian, as USB descriptors use: 0x0040 becomes 0x40, 0x00.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Appends the descriptor bytes libusb kept unparsed after a descriptor; a null or empty block adds
// nothing.
void put_extra(Bytes& out, const unsigned char* extra, int length) {
    if (extra && length > 0) out.insert(out.end(), extra, extra + length);
}

// libusb hands configuration descriptors out parsed; this writes them back as the device
// sent them, in descriptor order (class-specific descriptors kept where libusb found them).
Bytes raw_config(const libusb_config_descriptor& c) {
    // Configuration header: bLength 9, the type, a two-byte wTotalLength placeholder filled in at
    // the end, then the counts and attributes as parsed.
    Bytes out{9,
              LIBUSB_DT_CONFIG,
              0,
              0,
              c.bNumInterfaces,
              c.bConfigurationValue,
              c.iConfiguration,
              c.bmAttributes,
              c.MaxPower};
    put_extra(out, c.extra, c.extra_length);
    for (int i = 0; i < c.bNumInterfaces; ++i) {
        const libusb_interface& interface = c.interface[i];
        // Every alternate setting is written, each as its own 9-byte interface descriptor followed
        // by its extra bytes and its endpoints.
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& d = interface.altsetting[a];
            out.insert(out.end(), {9, LIBUSB_DT_INTERFACE, d.bInterfaceNumber, d.bAlternateSetting,
                                   d.bNumEndpoints, d.bInterfaceClass, d.bInterfaceSubClass,
                                   d.bInterfaceProtocol, d.iInterface});
            put_extra(out, d.extra, d.extra_length);
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = d.endpoint[e];
                // Endpoints whose bLength is 9 or more are written with bRefresh and bSynchAddress
                // (the audio-class form); all others are written as the standard 7 bytes.
                const bool audio = ep.bLength >= 9;
                out.insert(out.end(), {static_cast<std::uint8_t>(audio ? 9 : 7), LIBUSB_DT_ENDPOINT,
                                       ep.bEndpointAddress, ep.bmAttributes});
                put16(out, ep.wMaxPacketSize);
                out.push_back(ep.bInterval);
                if (audio) out.insert(out.end(), {ep.bRefresh, ep.bSynchAddress});
                put_extra(out, ep.extra, ep.extra_length);
            }
        }
    }
    // wTotalLength is the size of the whole buffer, capped at 0xFFFF; e.g. a 32-byte result stores
    // 0x20, 0x00 at offsets 2 and 3.
    const auto total = static_cast<std::uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF));
    out[2] = static_cast<std::uint8_t>(total & 0xFF);
    out[3] = static_cast<std::uint8_t>(total >> 8);
    return out;
}

#ifdef __linux__
// The kernel keeps each device's strings in sysfs, readable without opening the device (which
// an unprivileged user may not). Maps bus number and address to the device's sysfs folder.
std::optional<std::string> read_attribute(const std::string& dir, const char* name) {
    // Returns only the attribute's first line, without its newline; an unopenable file or a read
    // failure gives nullopt.
    std::ifstream in(dir + "/" + name);
    if (!in) return std::nullopt;
    std::string value;
    std::getline(in, value);
    if (in.bad()) return std::nullopt;
    return value;
}

// Keeps only device folders. Names starting with '.' are skipped, as are interface folders, whose
// names contain ':', and folders without readable busnum and devnum.
std::map<std::pair<int, int>, std::string> sysfs_devices() {
    std::map<std::pair<int, int>, std::string> found;
    const std::string root = "/sys/bus/usb/devices";
    DIR* dir = opendir(root.c_str());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
        const std::string path = root + "/" + name;
        const auto bus = read_attribute(path, "busnum");
        const auto address = read_attribute(path, "devnum");
        if (!bus || !address) continue;
        // A value that is not a number drops only that folder.
        try {
            found[{std::stoi(*bus), std::stoi(*address)}] = path;
        } catch (const std::exception&) {
        }
    }
    closedir(dir);
    return found;
}
#endif

std::optional<std::string> string_descriptor(libusb_device_handle* handle, std::uint8_t index) {
    // Index 0 means the device has no such string. A negative return from libusb is an error and
    // also gives nullopt.
    if (index == 0) return std::nullopt;
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

// Where sysfs has no folder for the device: the strings from the device itself.
void strings_from_device(libusb_device* device, const libusb_device_descriptor& d, UsbDevice& out) {
    libusb_device_handle* handle = nullptr;
    // If the device cannot be opened, all three strings stay unset and the device is still listed.
    if (libusb_open(device, &handle) != 0) return;
    out.manufacturer = string_descriptor(handle, d.iManufacturer);
    out.product = string_descriptor(handle, d.iProduct);
    out.serial_number = string_descriptor(handle, d.iSerialNumber);
    libusb_close(handle);
}

// Statuses not listed below, such as LIBUSB_TRANSFER_OVERFLOW, become Other.
TransferStatus status_of(libusb_transfer_status s) {
    switch (s) {
        case LIBUSB_TRANSFER_COMPLETED:
            return TransferStatus::Completed;
        case LIBUSB_TRANSFER_CANCELLED:
            return TransferStatus::Cancelled;
        case LIBUSB_TRANSFER_STALL:
            return TransferStatus::Stall;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return TransferStatus::Disconnected;
        case LIBUSB_TRANSFER_ERROR:
            return TransferStatus::Fault;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return TransferStatus::TimedOut;
        default:
            return TransferStatus::Other;
    }
}

// State of one transfer, shared with libusb's completion callback.
struct TransferState {
    // Set to 1 by the callback. Its address is the completion flag passed to libusb's event
    // handling, so waiting returns as soon as this transfer ends.
    int completed = 0;
    std::vector<unsigned char> buffer;
};

void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer) {
    // Only marks completion; bulk_out reads the outcome from transfer->status afterwards.
    static_cast<TransferState*>(transfer->user_data)->completed = 1;
}

class LibusbDeviceHandle final : public UsbDeviceHandle {
  public:
    // Sharing the host's context means libusb_close in the destructor runs before libusb_exit,
    // even if the host is destroyed first.
    LibusbDeviceHandle(std::shared_ptr<Context> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {}

    ~LibusbDeviceHandle() override {
        // Releasing also re-attaches the system driver that the claim detached.
        if (claimed_) libusb_release_interface(handle_, *claimed_);
        libusb_close(handle_);
    }

    Result<Bytes, std::string> active_config_descriptor() override {
        int value = 0;
        if (int r = libusb_get_configuration(handle_, &value); r != 0) {
            return err(usb_error_text(r));
        }
        // Configuration value 0 means the device is unconfigured; this is reported before any
        // descriptor is requested.
        if (value == 0) return err(std::string("device is not configured"));
        libusb_config_descriptor* config = nullptr;
        const int r = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
        if (r == LIBUSB_ERROR_NOT_FOUND) {
            return err("no descriptor found for active configuration " + std::to_string(value));
        }
        if (r != 0) return err(usb_error_text(r));
        const ConfigPtr owned(config);
        return raw_config(*owned);
    }

    std::vector<Bytes> config_descriptors() override {
        libusb_device* device = libusb_get_device(handle_);
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(device, &d) != 0) return {};
        std::vector<Bytes> configs;
        // An index whose descriptor cannot be read is skipped. A failed read of the device
        // descriptor yields an empty list.
        for (std::uint8_t i = 0; i < d.bNumConfigurations; ++i) {
            libusb_config_descriptor* config = nullptr;
            if (libusb_get_config_descriptor(device, i, &config) != 0) continue;
            const ConfigPtr owned(config);
            configs.push_back(raw_config(*owned));
        }
        return configs;
    }

    Status<std::string> claim_interface(std::uint8_t number) override {
        // Detach a bound system driver (usblp) for the claim; release gives it back.
        // Hosts without kernel drivers answer "not supported", which is fine.
        (void)libusb_set_auto_detach_kernel_driver(handle_, 1);
        const int r = libusb_claim_interface(handle_, number);
        if (r == LIBUSB_ERROR_BUSY) {
            return err(std::string("could not be opened for exclusive access"));
        }
        // Linux answers a claim of a missing interface with EINVAL when it detaches drivers.
        if (r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_INVALID_PARAM) {
            return err(std::string("interface not found"));
        }
        if (r != 0) return err(usb_error_text(r));
        // The interface is recorded only after the claim succeeds, so the destructor releases only
        // an interface that was actually claimed.
        claimed_ = number;
        return {};
    }

    TransferStatus bulk_out(std::uint8_t endpoint, std::string_view bytes,
                            std::chrono::milliseconds timeout) override {
        // Allocated with no isochronous packets. TransferDeleter frees it on every return path
        // except the abandoned one below.
        std::unique_ptr<libusb_transfer, TransferDeleter> transfer(libusb_alloc_transfer(0));
        if (!transfer) return TransferStatus::Other;
        auto state = std::make_unique<TransferState>();
        // The bytes are copied into heap-owned state because libusb reads the buffer
        // asynchronously after submit.
        state->buffer.assign(bytes.begin(), bytes.end());
        state->buffer.reserve(1);  // a valid pointer even for a zero-length transfer
        // libusb takes an unsigned count of milliseconds in which 0 means no limit, so the timeout
        // is clamped to 1..0x7FFFFFFF; e.g. 0 ms becomes 1 ms.
        const auto limit =
            std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 0x7FFFFFFF);
        libusb_fill_bulk_transfer(transfer.get(), handle_, endpoint, state->buffer.data(),
                                  static_cast<int>(state->buffer.size()), on_transfer_done,
                                  state.get(), static_cast<unsigned>(limit));
        if (int r = libusb_submit_transfer(transfer.get()); r != 0) {
            // Submit failures are mapped separately: a vanished device and a stalled endpoint keep
            // their meaning, and anything else is Other.
            if (r == LIBUSB_ERROR_NO_DEVICE) return TransferStatus::Disconnected;
            if (r == LIBUSB_ERROR_PIPE) return TransferStatus::Stall;
            return TransferStatus::Other;
        }
        // libusb cancels the transfer itself when its time-out passes. The guard below only
        // covers an event loop that fails: it cancels, and gives the memory up rather than
        // free it under a transfer that might still complete.
        using clock = std::chrono::steady_clock;
        // The guard deadline is libusb's own limit plus 2 s. E.g. a 5000 ms timeout waits up to 7
        // s before cancelling, then up to 2 s more for the cancellation to arrive.
        auto deadline = clock::now() + std::chrono::milliseconds(limit) + std::chrono::seconds(2);
        bool cancelled = false;
        while (!state->completed) {
            // Each pass waits at most 100 ms for events and returns early once state->completed is
            // set.
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(context_->get(), &tv, &state->completed);
            if (state->completed || clock::now() < deadline) continue;
            if (cancelled) {
                (void)transfer.release();
                (void)state.release();
                return TransferStatus::TimedOut;
            }
            libusb_cancel_transfer(transfer.get());
            cancelled = true;
            deadline = clock::now() + std::chrono::seconds(2);
        }
        // A transfer that ends after the guard's cancel is reported as TimedOut, whatever its
        // final status.
        if (cancelled) return TransferStatus::TimedOut;
        return status_of(transfer->status);
    }

  private:
    std::shared_ptr<Context> context_;
    libusb_device_handle* handle_;
    // The interface to release on destruction; empty until claim_interface succeeds.
    std::optional<std::uint8_t> claimed_;
};

// Notifications queued by libusb's hot-plug callback, waited for by the stream's reader.
struct HotplugQueue {
    std::mutex mutex;
    std::deque<HotplugEvent> events;
    // closed is atomic so close() can set it without taking the mutex; next() checks it under the
    // mutex on each pass.
    std::atomic<bool> closed{false};
};

int LIBUSB_CALL on_hotplug(libusb_context*, libusb_device*, libusb_hotplug_event event,
                           void* user_data) {
    // user_data is the queue. The stream owns it and deregisters this callback before releasing
    // it, so the pointer stays valid while the callback is registered. Returning 0 keeps the
    // callback registered.
    auto* queue = static_cast<HotplugQueue*>(user_data);
    const std::lock_guard lock(queue->mutex);
    queue->events.push_back(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? HotplugEvent::Arrived
                                                                         : HotplugEvent::Left);
    return 0;
}

class LibusbHotplugStream final : public HotplugStream {
  public:
    LibusbHotplugStream(std::shared_ptr<Context> context, std::shared_ptr<HotplugQueue> queue,
                        libusb_hotplug_callback_handle callback)
        : context_(std::move(context)), queue_(std::move(queue)), callback_(callback) {}

    ~LibusbHotplugStream() override {
        // Deregistration in the destructor body runs before queue_ is released, so the callback
        // never sees a freed queue; context_ keeps libusb alive for this call.
        libusb_hotplug_deregister_callback(context_->get(), callback_);
    }

    // The reader runs libusb's event handling, which is what delivers the notifications.
    std::optional<HotplugEvent> next() override {
        // Closing takes precedence over queued events: once closed, the remaining events are
        // dropped and nullopt is returned. Otherwise each pass handles events for up to 1 s and
        // then checks the queue again.
        while (true) {
            {
                const std::lock_guard lock(queue_->mutex);
                if (queue_->closed) return std::nullopt;
                if (!queue_->events.empty()) {
                    const HotplugEvent e = queue_->events.front();
                    queue_->events.pop_front();
                    return e;
                }
            }
            timeval tv{1, 0};
            libusb_handle_events_timeout_completed(context_->get(), &tv, nullptr);
        }
    }

    void close() override { close_queue(*context_, *queue_); }

    // Static so the host's destructor can end streams it knows only through their queues. The
    // interrupt wakes a next() blocked in event handling, so it sees closed right away instead of
    // after its 1 s wait.
    static void close_queue(Context& context, HotplugQueue& queue) {
        queue.closed = true;
        libusb_interrupt_event_handler(context.get());
    }

  private:
    std::shared_ptr<Context> context_;
    std::shared_ptr<HotplugQueue> queue_;
    libusb_hotplug_callback_handle callback_;
};

class LibusbHost final : public UsbHost {
  public:
    explicit LibusbHost(std::shared_ptr<Context> context) : context_(std::move(context)) {}

    // Closes every stream that is still alive; such a stream then returns nullopt from next(), and
    // its shared context keeps its later deregistration valid.
    ~LibusbHost() override {
        const std::lock_guard lock(streams_mutex_);
        for (auto& weak : streams_) {
            if (auto queue = weak.lock()) LibusbHotplugStream::close_queue(*context_, *queue);
        }
    }

    Result<std::vector<UsbDevice>, std::string> enumerate() override {
        libusb_device** raw = nullptr;
        const ssize_t count = libusb_get_device_list(context_->get(), &raw);
        if (count < 0) return err(usb_error_text(static_cast<int>(count)));
        const std::unique_ptr<libusb_device*, DeviceListDeleter> list(raw);
#ifdef __linux__
        // sysfs is read once per enumeration and then looked up by (bus, address) for each device.
        const auto sysfs = sysfs_devices();
#endif
        std::vector<UsbDevice> devices;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = list.get()[i];
            libusb_device_descriptor d{};
            // Devices whose device descriptor cannot be read are left out.
            if (libusb_get_device_descriptor(device, &d) != 0) continue;
            UsbDevice out;
            out.vendor_id = d.idVendor;
            out.product_id = d.idProduct;
            out.device_class = d.bDeviceClass;
            libusb_config_descriptor* config = nullptr;
            // Only the first alternate setting of each interface supplies its number; a device
            // without a readable active configuration gets an empty list.
            if (libusb_get_active_config_descriptor(device, &config) == 0) {
                const ConfigPtr owned(config);
                for (int n = 0; n < owned->bNumInterfaces; ++n) {
                    if (owned->interface[n].num_altsetting > 0) {
                        out.interface_numbers.push_back(
                            owned->interface[n].altsetting[0].bInterfaceNumber);
                    }
                }
            }
            bool have_strings = false;
#ifdef __linux__
            const auto where =
                sysfs.find({libusb_get_bus_number(device), libusb_get_device_address(device)});
            if (where != sysfs.end()) {
                out.manufacturer = read_attribute(where->second, "manufacturer");
                out.product = read_attribute(where->second, "product");
                out.serial_number = read_attribute(where->second, "serial");
                have_strings = true;
            }
#endif
            // The device is opened for its strings only when sysfs had no folder for it, or always
            // on other platforms.
            if (!have_strings) strings_from_device(device, d, out);
            out.ref = std::make_shared<DeviceRef>(context_, device);
            devices.push_back(std::move(out));
        }
        return devices;
    }

    Result<std::unique_ptr<UsbDeviceHandle>, std::string> open(const UsbDevice& device) override {
        // The ref must be a DeviceRef made with this host's context. A UsbDevice with no ref, or
        // one from another host, is refused.
        const auto* ref = static_cast<const DeviceRef*>(device.ref.get());
        if (!ref || ref->context != context_) return err(std::string("device is not of this host"));
        libusb_device_handle* handle = nullptr;
        if (int r = libusb_open(ref->device, &handle); r != 0) return err(usb_error_text(r));
        return std::unique_ptr<UsbDeviceHandle>(
            std::make_unique<LibusbDeviceHandle>(context_, handle));
    }

    Result<std::unique_ptr<HotplugStream>, std::string> watch_hotplug() override {
        // Platforms without hot-plug support fail here, before any queue is registered.
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            return err(std::string("hot-plug is not supported"));
        }
        auto queue = std::make_shared<HotplugQueue>();
        libusb_hotplug_callback_handle callback{};
        // Matches any vendor, product and class, for both arrivals and departures. Without the
        // enumerate flag, devices already attached are not reported.
        const int r = libusb_hotplug_register_callback(
            context_->get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug, queue.get(), &callback);
        if (r != 0) return err(usb_error_text(r));
        {
            const std::lock_guard lock(streams_mutex_);
            // Expired entries of destroyed streams are pruned on each registration, so the list
            // grows only with live streams.
            std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
            streams_.push_back(queue);
        }
        return std::unique_ptr<HotplugStream>(
            std::make_unique<LibusbHotplugStream>(context_, std::move(queue), callback));
    }

  private:
    std::shared_ptr<Context> context_;
    std::mutex streams_mutex_;
    std::vector<std::weak_ptr<HotplugQueue>> streams_;
};

}  // namespace

Result<std::unique_ptr<UsbHost>, std::string> make_libusb_host() {
    libusb_context* ctx = nullptr;
    // Each call creates a fresh libusb context. The context is freed once the host and everything
    // made from it are gone.
    if (int r = libusb_init(&ctx); r != 0) return err(usb_error_text(r));
    return std::unique_ptr<UsbHost>(std::make_unique<LibusbHost>(std::make_shared<Context>(ctx)));
}

}  // namespace zuna::printer
