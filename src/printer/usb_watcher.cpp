// The hot-plug watcher's thread: waits for notifications and emits throttled "usb-change".
#include "printer/usb_watcher.hpp"

#include <utility>

namespace zuna::printer {

UsbWatcher::UsbWatcher(std::unique_ptr<HotplugStream> stream, UsbChangeEmit emit, WatcherNow now)
    : stream_(std::move(stream)) {
    HotplugStream* stream_ptr = stream_.get();
    thread_ = std::thread([stream_ptr, emit = std::move(emit), now = std::move(now)] {
        UsbChangeThrottle throttle(now());
        while (stream_ptr->next()) {
            if (!throttle.pass(now())) continue;
            try {
                emit();
            } catch (...) {
                // A failed emit is ignored; the watcher goes on.
            }
        }
    });
}

UsbWatcher::~UsbWatcher() {
    if (stream_) stream_->close();
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<UsbWatcher> start_usb_watcher(UsbHost& host, UsbChangeEmit emit, WatcherNow now) {
    auto stream = host.watch_hotplug();
    if (!stream) return std::make_unique<UsbWatcher>();
    return std::make_unique<UsbWatcher>(std::move(stream).value(), std::move(emit), std::move(now));
}

}  // namespace zuna::printer
