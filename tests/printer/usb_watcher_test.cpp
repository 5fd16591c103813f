// The hot-plug watcher over a scripted notification stream and clock: throttle, end, failures.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "printer/usb_watcher.hpp"
#include "support/fake_usb_host.hpp"

namespace zuna::printer {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Notifications at given times after the watcher's start; reading one moves the clock there.
struct Script {
    std::mutex mutex;
    std::vector<ms> times;
    std::size_t next = 0;
    ms now{0};
    WatcherClock::time_point start = WatcherClock::now();

    WatcherClock::time_point read_clock() {
        const std::lock_guard lock(mutex);
        return start + now;
    }
};

class ScriptedStream : public HotplugStream {
  public:
    explicit ScriptedStream(std::shared_ptr<Script> s) : script_(std::move(s)) {}
    std::optional<HotplugEvent> next() override {
        const std::lock_guard lock(script_->mutex);
        if (script_->next >= script_->times.size()) return std::nullopt;  // the stream ends
        script_->now = script_->times[script_->next++];
        return HotplugEvent::Arrived;
    }
    void close() override {}

  private:
    std::shared_ptr<Script> script_;
};

class ScriptedHost : public test::FakeHost {
  public:
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Result<std::unique_ptr<HotplugStream>, std::string> watch_hotplug() override {
        return std::unique_ptr<HotplugStream>(std::make_unique<ScriptedStream>(script));
    }
};

// Runs the watcher over the whole script; answers the times at which it emitted.
std::vector<ms> emitted_at(std::vector<ms> times, bool emit_throws = false) {
    ScriptedHost host;
    host.script->times = std::move(times);
    std::vector<ms> emitted;
    auto watcher = start_usb_watcher(
        host,
        [&] {
            emitted.push_back(host.script->now);
            if (emit_throws) throw std::runtime_error("no window");
        },
        [&] { return host.script->read_clock(); });
    EXPECT_TRUE(watcher->watching());
    watcher.reset();  // joins once the script has run out
    return emitted;
}

struct ThrottleCase {
    const char* name;
    std::vector<ms> notifications;
    std::vector<ms> events;
};

void PrintTo(const ThrottleCase& c, std::ostream* os) {
    *os << c.name;
}

class Throttle : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(Throttle, EmitsOnTheLeadingEdgeOfEach500msWindow) {
    EXPECT_EQ(emitted_at(GetParam().notifications), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Throttle,
    ::testing::Values(
        ThrottleCase{"FirstRightAfterStart", {ms(0)}, {ms(0)}},
        ThrottleCase{"BurstGivesOne", {ms(0), ms(200), ms(499)}, {ms(0)}},
        ThrottleCase{"WindowEndsAt500", {ms(0), ms(500)}, {ms(0), ms(500)}},
        ThrottleCase{
            "CountedFromTheLastEmitted", {ms(0), ms(400), ms(800), ms(1200)}, {ms(0), ms(800)}},
        ThrottleCase{"QuietPeriods", {ms(100), ms(5000), ms(5001)}, {ms(100), ms(5000)}},
        // A clock reading earlier than the last emission counts as no time at all.
        ThrottleCase{"ClockGoingBack", {ms(2000), ms(1000), ms(2600)}, {ms(2000), ms(2600)}},
        ThrottleCase{"NoNotifications", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Watcher, AFailedEmitIsIgnored) {
    EXPECT_EQ(emitted_at({ms(0), ms(600)}, true), (std::vector<ms>{ms(0), ms(600)}));
}

TEST(Watcher, EndsSilentlyWithoutHotplug) {
    test::FakeHost host;
    host.hotplug_error = "hot-plug is not supported";
    int emitted = 0;
    auto watcher = start_usb_watcher(host, [&] { ++emitted; });
    EXPECT_FALSE(watcher->watching());
    watcher.reset();
    EXPECT_EQ(emitted, 0);
}

}  // namespace
}  // namespace zuna::printer
