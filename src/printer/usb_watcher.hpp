// The hot-plug watcher: tells the pages "usb-change" when USB devices come or go, throttled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "printer/usb_host.hpp"

namespace zuna::printer {

using WatcherClock = std::chrono::steady_clock;
// Emits "usb-change" with a null payload to every page. A failure is the emitter's to swallow.
using UsbChangeEmit = std::function<void()>;
using WatcherNow = std::function<WatcherClock::time_point()>;

inline constexpr std::chrono::milliseconds kUsbChangeWindow{500};

// Leading-edge throttle: a notification passes when at least 500 ms have gone by since the
// last one that passed; the first always passes.
class UsbChangeThrottle {
  public:
    explicit UsbChangeThrottle(WatcherClock::time_point start)
        : last_emit_(start - std::chrono::seconds(1)) {}

    bool pass(WatcherClock::time_point now) {
        const auto elapsed = now > last_emit_ ? now - last_emit_ : WatcherClock::duration::zero();
        if (elapsed < kUsbChangeWindow) return false;
        last_emit_ = now;
        return true;
    }

  private:
    WatcherClock::time_point last_emit_;
};

// The running watcher. Its thread ends when the stream ends (also when the host is
// destroyed); destroying the watcher ends the stream and joins the thread.
class UsbWatcher {
  public:
    UsbWatcher() = default;
    UsbWatcher(std::unique_ptr<HotplugStream> stream, UsbChangeEmit emit, WatcherNow now);
    ~UsbWatcher();
    UsbWatcher(const UsbWatcher&) = delete;
    UsbWatcher& operator=(const UsbWatcher&) = delete;

    // False when hot-plug watching could not be started: the pages get no events.
    bool watching() const { return stream_ != nullptr; }

  private:
    std::unique_ptr<HotplugStream> stream_;
    std::thread thread_;
};

// Starts watching. If the host cannot watch hot-plug, the watcher ends at once, silently.
std::unique_ptr<UsbWatcher> start_usb_watcher(UsbHost& host, UsbChangeEmit emit,
                                              WatcherNow now = WatcherClock::now);

}  // namespace zuna::printer
