// umockdev-emulated USB devices that answer libusb's usbfs ioctls.
#include "support/usb_testbed.hpp"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "support/umockdev_preload.hpp"

namespace zuna::test {

namespace {

// Lets a DataRef drop its reference on a resolved ioctl data object when it goes out of scope.
struct DataUnref {
    void operator()(UMockdevIoctlData* d) const { g_object_unref(d); }
};
using DataRef = std::unique_ptr<UMockdevIoctlData, DataUnref>;

// What the pointer at `offset` in `data` points to, `size` bytes of it.
DataRef resolve(UMockdevIoctlData* data, gsize offset, gsize size) {
    // A null result means umockdev could not resolve the pointer; callers answer EFAULT then.
    return DataRef(umockdev_ioctl_data_resolve(data, offset, size, nullptr));
}

}  // namespace

// Shared by the test thread, through EmulatedDevice's accessors, and umockdev's ioctl worker,
// through handle; both sides take mutex before touching the fields below it.
struct EmulatedDevice::State {
    DeviceSetup setup;
    std::string syspath;
    std::string devnode;
    int fifo = -1;
    // Tracks whether the FIFO currently holds the byte that makes it unwritable.
    bool fifo_blocked = false;
    // Created and attached in UsbTestbed::add, and detached and unreferenced in the testbed's
    // destructor rather than here.
    UMockdevIoctlBase* handler = nullptr;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Only URBs that completed normally are recorded; stalled, disconnecting and held ones count
    // in submitted but not here.
    std::vector<Transfer> transfers;
    // Counts every accepted SUBMITURB, indexes setup.fates, and is what wait_for_submitted waits
    // on.
    std::size_t submitted = 0;
    // Each entry owns the reference released from a DataRef in SUBMITURB until it is reaped or
    // this State is destroyed.
    std::deque<UMockdevIoctlData*> ready;  // finished URBs waiting to be reaped
    std::vector<UMockdevIoctlData*> held;  // URBs the device does not complete
    // Set by a Disconnect fate or by remove; afterwards every ioctl except reaping and discarding
    // fails with ENODEV.
    bool gone = false;
    bool driver_bound = false;
    int claims = 0;
    int releases = 0;

    ~State() {
        for (auto* urb : ready) g_object_unref(urb);
        for (auto* urb : held) g_object_unref(urb);
        if (fifo >= 0) close(fifo);
    }

    // libusb polls the device node for POLLOUT to learn that URBs can be reaped. The node is
    // a FIFO of one page: one byte in it makes it unwritable; taking the byte out signals.
    void update_signal() {
        // The node is blocked exactly when nothing is ready: when the first URB finishes, the byte
        // is read out and libusb sees POLLOUT; after the last reap it is written back.
        const bool want_blocked = ready.empty();
        if (want_blocked == fifo_blocked) return;
        char byte = 0;
        const ssize_t n = want_blocked ? write(fifo, &byte, 1) : read(fifo, &byte, 1);
        // If no byte moves, the flag keeps its old value so the next call tries again.
        if (n == 1) fifo_blocked = want_blocked;
    }

    // Whether the first configuration has an interface with this number.
    bool has_interface(unsigned number) const {
        if (setup.configs.empty()) return false;
        const Bytes& c = setup.configs.front();
        // Steps through descriptors by their length bytes, stopping at a length under 2 so a zero
        // cannot loop forever; type 4 is an interface descriptor whose byte 2 is its number, so
        // printer_config finds interface 0 at offset 9.
        for (std::size_t pos = 0; pos + 2 < c.size() && c[pos] >= 2; pos += c[pos]) {
            if (c[pos + 1] == 4 && c[pos] >= 9 && pos + 2 < c.size() && c[pos + 2] == number) {
                return true;
            }
        }
        return false;
    }

    // memcpy writes the field into the caller's URB copy without assuming alignment.
    static void set_int(UMockdevIoctlData* urb, std::size_t offset, int value) {
        std::memcpy(urb->data + offset, &value, sizeof value);
    }

    // Callers follow this with update_signal so the node reflects the newly queued URB.
    void finish(UMockdevIoctlData* urb, int status, int actual_length) {
        set_int(urb, offsetof(usbdevfs_urb, status), status);
        set_int(urb, offsetof(usbdevfs_urb, actual_length), actual_length);
        ready.push_back(urb);
    }

    // Answers one ioctl; runs on umockdev's worker thread.
    void handle(UMockdevIoctlClient* client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // The lock is held through answer, so waiters woken by notify_all see the finished state
        // change.
        const std::lock_guard lock(mutex);
        auto answer = [&](long result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            changed.notify_all();
        };
        // The argument holds the caller's pointer; resolve() fetches what it points to.
        auto target = [&](gsize size) { return resolve(arg, 0, size); };
        if (request == USBDEVFS_GET_CAPABILITIES) {
            // Scatter-gather: libusb submits a whole block as one URB.
            const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            const DataRef out = target(sizeof caps);
            if (!out) return answer(-1, EFAULT);
            std::memcpy(out->data, &caps, sizeof caps);
            return answer(0, 0);
        }
        if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
            // With nothing queued the answer is EAGAIN, or ENODEV once the device is gone, so
            // queued URBs can still be drained after a disconnect.
            if (ready.empty()) return answer(-1, gone ? ENODEV : EAGAIN);
            const DataRef out = target(sizeof(void*));
            if (!out) return answer(-1, EFAULT);
            UMockdevIoctlData* urb = ready.front();
            ready.pop_front();
            // Hands the caller back its own URB pointer, then drops the queue's reference.
            umockdev_ioctl_data_set_ptr(out.get(), 0, urb);
            g_object_unref(urb);
            update_signal();
            return answer(0, 0);
        }
        if (request == USBDEVFS_DISCARDURB) {
            // The argument is the URB's address in the caller, matched against each held URB; only
            // held URBs can be discarded, and they complete with -ENOENT.
            gulong address = 0;
            std::memcpy(
                &address, arg->data,
                std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
            for (auto it = held.begin(); it != held.end(); ++it) {
                if ((*it)->client_addr != address) continue;
                finish(*it, -ENOENT, 0);
                held.erase(it);
                update_signal();
                return answer(0, 0);
            }
            // A URB that is not held, because it is already completed or unknown, gives EINVAL.
            return answer(-1, EINVAL);
        }
        // Placed after reaping and discarding so that URBs outstanding at a disconnect can still
        // be collected.
        if (gone) return answer(-1, ENODEV);
        if (request == USBDEVFS_DISCONNECT_CLAIM || request == USBDEVFS_CLAIMINTERFACE) {
            const DataRef number = target(sizeof(unsigned));
            if (!number) return answer(-1, EFAULT);
            unsigned interface = 0;
            std::memcpy(&interface, number->data, sizeof interface);
            if (!has_interface(interface)) {
                // An unknown interface gives ENOENT for a plain claim and EINVAL for
                // disconnect-and-claim.
                return answer(-1, request == USBDEVFS_CLAIMINTERFACE ? ENOENT : EINVAL);
            }
            // claim_busy is checked only after the interface is found, so a wrong number still
            // gets its own error.
            if (setup.claim_busy) return answer(-1, EBUSY);
            // Disconnect-and-claim also unbinds the kernel driver.
            if (request == USBDEVFS_DISCONNECT_CLAIM) driver_bound = false;
            ++claims;
            if (setup.observer) setup.observer(DeviceEvent::Claim, {});
            return answer(0, 0);
        }
        if (request == USBDEVFS_RELEASEINTERFACE) {
            // Releases are counted for any interface number, claimed or not.
            ++releases;
            if (setup.observer) setup.observer(DeviceEvent::Release, {});
            return answer(0, 0);
        }
        if (request == USBDEVFS_IOCTL) {
            const DataRef in = target(sizeof(usbdevfs_ioctl));
            if (!in) return answer(-1, EFAULT);
            usbdevfs_ioctl command{};
            std::memcpy(&command, in->data, sizeof command);
            // Only connecting and disconnecting the kernel driver are emulated; connecting needs
            // setup.kernel_driver.
            if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (!setup.kernel_driver) return answer(-1, ENODATA);
                driver_bound = true;
                return answer(0, 0);
            }
            if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                driver_bound = false;
                return answer(0, 0);
            }
            return answer(-1, ENOTTY);
        }
        if (request == USBDEVFS_GETDRIVER) {
            if (!driver_bound) return answer(-1, ENODATA);
            const DataRef out = target(sizeof(usbdevfs_getdriver));
            if (!out) return answer(-1, EFAULT);
            usbdevfs_getdriver driver{};
            // The caller's struct is copied in first, so its other fields go back unchanged apart
            // from the driver name.
            std::memcpy(&driver, out->data, sizeof driver);
            std::snprintf(driver.driver, sizeof driver.driver, "usblp");
            std::memcpy(out->data, &driver, sizeof driver);
            return answer(0, 0);
        }
        if (request == USBDEVFS_SUBMITURB) {
            DataRef urb_data = target(sizeof(usbdevfs_urb));
            if (!urb_data) return answer(-1, EFAULT);
            usbdevfs_urb urb{};
            std::memcpy(&urb, urb_data->data, sizeof urb);
            // Only bulk OUT URBs are accepted; an IN endpoint such as 0x82 has bit 7 set.
            if (urb.type != USBDEVFS_URB_TYPE_BULK || (urb.endpoint & 0x80)) {
                return answer(-1, EINVAL);
            }
            Transfer transfer{urb.endpoint, {}};
            if (urb.buffer_length > 0) {
                // The data buffer is a pointer field inside the URB, resolved relative to
                // urb_data.
                const DataRef buffer = resolve(urb_data.get(), offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(urb.buffer_length));
                if (!buffer) return answer(-1, EFAULT);
                transfer.bytes.assign(reinterpret_cast<const char*>(buffer->data),
                                      static_cast<std::size_t>(buffer->data_len));
            }
            // Fates apply in submission order, and past the end of setup.fates every URB
            // completes: with fates {Complete, Stall}, the first is recorded, the second fails
            // with -EPIPE, and the third completes.
            const UrbFate fate =
                submitted < setup.fates.size() ? setup.fates[submitted] : UrbFate::Complete;
            ++submitted;
            // Releasing keeps the reference alive in ready or held after this call returns.
            UMockdevIoctlData* kept = urb_data.release();  // until reaped
            switch (fate) {
                case UrbFate::Complete:
                    if (setup.observer) setup.observer(DeviceEvent::Transfer, transfer.bytes);
                    transfers.push_back(std::move(transfer));
                    finish(kept, 0, urb.buffer_length);
                    break;
                case UrbFate::Stall:
                    finish(kept, -EPIPE, 0);
                    break;
                case UrbFate::Disconnect:
                    // The disconnecting URB is still queued, so libusb can reap it while other
                    // ioctls get ENODEV.
                    gone = true;
                    finish(kept, -ESHUTDOWN, 0);
                    break;
                case UrbFate::Hold:
                    held.push_back(kept);
                    break;
            }
            // Hold leaves ready unchanged, so only queued URBs move the signal.
            update_signal();
            return answer(0, 0);
        }
        answer(-1, ENOTTY);
    }

    // Returning TRUE tells umockdev this handler answered the ioctl.
    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        static_cast<State*>(self)->handle(client);
        return TRUE;
    }
};

EmulatedDevice::EmulatedDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}
EmulatedDevice::~EmulatedDevice() = default;

// Returns a copy taken under the lock, so later transfers do not change it.
std::vector<Transfer> EmulatedDevice::transfers() const {
    const std::lock_guard lock(state_->mutex);
    return state_->transfers;
}

// Woken by each answer's notify_all; returns false if submitted has not reached count within
// limit.
bool EmulatedDevice::wait_for_submitted(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->submitted >= count; });
}

int EmulatedDevice::claims() const {
    const std::lock_guard lock(state_->mutex);
    return state_->claims;
}

int EmulatedDevice::releases() const {
    const std::lock_guard lock(state_->mutex);
    return state_->releases;
}

bool EmulatedDevice::driver_bound() const {
    const std::lock_guard lock(state_->mutex);
    return state_->driver_bound;
}

// URBs submitted but not yet reaped, whether completed or held.
std::size_t EmulatedDevice::in_flight() const {
    const std::lock_guard lock(state_->mutex);
    return state_->ready.size() + state_->held.size();
}

struct UsbTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    std::vector<std::unique_ptr<EmulatedDevice>> devices;
    // Port n is given USB address n+1 on bus 1.
    int next_port = 1;
};

namespace {

// Two lowercase hex digits per byte with no separators, as the H: descriptors line is written.
std::string hex(const Bytes& bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

Bytes device_descriptor(const DeviceSetup& setup) {
    auto lo = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    // An 18-byte USB 2.0 device descriptor with control packet size 64; string indexes 1 to 3 are
    // set only for strings the setup provides, and the last byte counts setup.configs.
    return {18,
            1,
            0x00,
            0x02,
            setup.device_class,
            0,
            0,
            64,
            lo(setup.vendor_id),
            hi(setup.vendor_id),
            lo(setup.product_id),
            hi(setup.product_id),
            0x00,
            0x01,
            static_cast<std::uint8_t>(setup.manufacturer ? 1 : 0),
            static_cast<std::uint8_t>(setup.product ? 2 : 0),
            static_cast<std::uint8_t>(setup.serial ? 3 : 0),
            static_cast<std::uint8_t>(setup.configs.size())};
}

// Takes ownership of the GError, which may be null, frees it, and throws with its message.
void fail(const char* what, GError* error) {
    const std::string message = std::string(what) + ": " + (error ? error->message : "failed");
    g_clear_error(&error);
    throw std::runtime_error(message);
}

}  // namespace

UsbTestbed::UsbTestbed() : impl_(std::make_unique<Impl>()) {
    // Fails early, because without the preload the testbed would not be what libusb sees.
    if (!umockdev_preloaded()) {
        throw std::runtime_error("not under umockdev's preload (run with umockdev-wrapper)");
    }
    impl_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
}

// Each ioctl handler is detached and released before the testbed is unreferenced; the devices and
// their State are destroyed last.
UsbTestbed::~UsbTestbed() {
    for (auto& device : impl_->devices) {
        auto& s = device->state();
        if (s.handler) {
            umockdev_testbed_detach_ioctl(impl_->testbed, s.devnode.c_str(), nullptr);
            g_object_unref(s.handler);
        }
    }
    g_object_unref(impl_->testbed);
    impl_->devices.clear();
}

EmulatedDevice& UsbTestbed::add(const DeviceSetup& setup) {
    const int port = impl_->next_port++;
    const int address = port + 1;
    char node[32];
    // The first device gets port 1, address 2, and node "bus/usb/001/002".
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", address);
    auto state = std::make_unique<EmulatedDevice::State>();
    state->setup = setup;
    state->driver_bound = setup.kernel_driver;
    state->syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    state->devnode = std::string("/dev/") + node;

    Bytes descriptors = device_descriptor(setup);
    for (const auto& c : setup.configs) descriptors.insert(descriptors.end(), c.begin(), c.end());
    char ids[64];
    std::snprintf(ids, sizeof ids, "%x/%x/100", setup.vendor_id, setup.product_id);
    // substr(4) strips the leading "/sys" from the sysfs path; the written "\\n" puts an escaped
    // trailing newline into each A: attribute value.
    std::string text = "P: " + state->syspath.substr(4) + "\n";
    text += std::string("N: ") + node + "\n";
    text += "E: DEVNAME=" + state->devnode + "\n";
    text += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n";
    text += std::string("E: PRODUCT=") + ids + "\n";
    // node + 12 is the three-digit address after "bus/usb/001/".
    text += "E: BUSNUM=001\nE: DEVNUM=" + std::string(node + 12) + "\n";
    text += "E: MAJOR=189\nE: MINOR=" + std::to_string(address - 1) + "\n";
    text += "A: busnum=1\\n\nA: devnum=" + std::to_string(address) + "\\n\n";
    text += "A: speed=480\\n\n";
    // An unconfigured device's attribute is empty, without even a newline.
    text += "A: bConfigurationValue=" +
            (setup.active_configuration.empty() ? "" : setup.active_configuration + "\\n") + "\n";
    char value[16];
    std::snprintf(value, sizeof value, "%04x", setup.vendor_id);
    text += std::string("A: idVendor=") + value + "\n";
    std::snprintf(value, sizeof value, "%04x", setup.product_id);
    text += std::string("A: idProduct=") + value + "\n";
    std::snprintf(value, sizeof value, "%02x", setup.device_class);
    text += std::string("A: bDeviceClass=") + value + "\n";
    text += "A: bNumConfigurations=" + std::to_string(setup.configs.size()) + "\n";
    if (setup.manufacturer) text += "A: manufacturer=" + *setup.manufacturer + "\\n\n";
    if (setup.product) text += "A: product=" + *setup.product + "\\n\n";
    if (setup.serial) text += "A: serial=" + *setup.serial + "\\n\n";
    text += "H: descriptors=" + hex(descriptors) + "\n";

    // The ioctl handler and the FIFO node are in place before the device is announced.
    const std::string path = impl_->root + state->devnode;
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(impl_->testbed, text.c_str(), &error)) {
        fail("add device", error);
    }
    struct stat original {};
    // The mode of the node umockdev created is kept so the FIFO that replaces it gets the same
    // permissions.
    stat(path.c_str(), &original);
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path);
    chmod(path.c_str(), original.st_mode & 07777);
    // O_RDWR opens a FIFO without waiting for another end, and O_NONBLOCK keeps update_signal's
    // read and write from blocking.
    state->fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (state->fifo < 0) throw std::runtime_error("open " + path);
    // Sets the pipe buffer to one page, the size the one-byte blocking scheme in update_signal
    // relies on.
    fcntl(state->fifo, F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
    // Starts blocked, since no URB is ready yet.
    state->update_signal();

    state->handler = umockdev_ioctl_base_new();
    // The raw State pointer given to the signal stays valid because the State moves into the
    // EmulatedDevice by pointer and is released only after the handler is detached.
    g_signal_connect(state->handler, "handle-ioctl", G_CALLBACK(EmulatedDevice::State::on_ioctl),
                     state.get());
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, state->devnode.c_str(), state->handler,
                                       &error)) {
        fail("attach ioctl", error);
    }
    impl_->devices.push_back(std::make_unique<EmulatedDevice>(std::move(state)));
    // The reference stays valid while the testbed lives, since devices holds unique_ptrs.
    return *impl_->devices.back();
}

void UsbTestbed::remove(EmulatedDevice& device) {
    auto& s = device.state();
    {
        const std::lock_guard lock(s.mutex);
        // Set first, so ioctls that arrive during removal already get ENODEV.
        s.gone = true;
    }
    // umockdev does not send "remove" itself; libusb needs it while the device still exists.
    umockdev_testbed_uevent(impl_->testbed, s.syspath.c_str(), "remove");
    // The State stays in devices until the testbed is destroyed, so URBs still queued can be
    // reaped.
    umockdev_testbed_remove_device(impl_->testbed, s.syspath.c_str());
}

}  // namespace zuna::test
