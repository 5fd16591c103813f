// Benchmark: printing a receipt and listing printers on emulated USB devices; prints figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "printer/discovery.hpp"
#include "printer/receipt/layout.hpp"
#include "printer/usb_host.hpp"
#include "printer/usb_printer.hpp"
#include "support/recording_connection.hpp"
#include "support/umockdev_preload.hpp"
#include "support/usb_testbed.hpp"
#include "support/worked_receipt.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median_ms, p90_ms, min_ms;
};

// Times each call of run in milliseconds and sorts the samples; with 200 runs the median is
// ms[100], p90 is ms[180] (200 * 9 / 10) and min is ms[0].
template <class F>
Figures measure(int runs, F run) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front()};
}

void report(const char* what, int runs, const Figures& f) {
    std::printf("%-58s runs %4d  median %7.3f ms  p90 %7.3f ms  min %7.3f ms\n", what, runs,
                f.median_ms, f.p90_ms, f.min_ms);
}

}  // namespace

int main(int, char** argv) {
    using namespace zuna;
    test::ensure_umockdev_preload(argv);
    constexpr int kRuns = 200;
    {
        // The same receipt into memory: what composing costs without any USB.
        const auto data = test::worked_receipt();
        // A fresh log and job for each run, so recorded writes do not pile up across runs and
        // every run pays the same setup.
        const auto f = measure(kRuns, [&] {
            auto log = std::make_shared<test::WriteLog>();
            printer::PrintJob job(std::make_unique<test::RecordingConnection>(log));
            (void)receipt::compose_receipt(job, data);
        });
        report("compose_receipt into memory (no USB), for reference", kRuns, f);
    }
    {
        test::UsbTestbed testbed;
        test::DeviceSetup setup;
        // Class 7 is the USB printer class, so this device counts as a printer by its device
        // descriptor alone.
        setup.device_class = 7;
        setup.product = "POS-80";
        auto& printer = testbed.add(setup);
        auto host = printer::make_libusb_host().value();
        const auto data = test::worked_receipt();
        const auto opener = printer::usb_printer_opener(*host);
        bool ok = true;
        const auto f = measure(
            kRuns, [&] { ok = ok && receipt::print_receipt(data, 0x0416, 0x5011, opener).ok(); });
        if (!ok) {
            std::fprintf(stderr, "printing failed\n");
            return 1;
        }
        // The emulated printer keeps the transfers of all 200 runs, so dividing by kRuns gives the
        // count for one print.
        std::printf("(worked receipt: %zu transfers per print)\n",
                    printer.transfers().size() / kRuns);
        report("print_receipt, call to last transfer done", kRuns, f);
    }
    {
        test::UsbTestbed testbed;
        // i % 4 splits the 20 devices: i = 0, 4, 8, 12, 16 get class 0 with the given
        // configuration, i = 1, 5, 9, 13, 17 get 0xEF, and the other 10 get class 7, matching the
        // summary printed below.
        for (int i = 0; i < 20; ++i) {
            test::DeviceSetup setup;
            // Distinct product ids, 0x5000 to 0x5013, keep the 20 devices apart.
            setup.product_id = static_cast<std::uint16_t>(0x5000 + i);
            setup.product = "Device " + std::to_string(i);
            if (i % 4 == 0) {  // class 0: opened to look at its interfaces
                setup.device_class = 0;
                setup.configs = {
                    test::config_descriptor({{0, 3, {{0x81, 3}}}, {1, 7, {{0x02}, {0x83}}}})};
            } else if (i % 4 == 1) {
                setup.device_class = 0xEF;
            } else {
                setup.device_class = 7;
            }
            testbed.add(setup);
        }
        auto host = printer::make_libusb_host().value();
        std::size_t listed = 0;
        // listed keeps the count from the last run only.
        const auto f = measure(kRuns, [&] { listed = printer::list_usb_printers(*host).size(); });
        std::printf(
            "(20 devices: 10 of class 7, 5 of class 0 with a printer interface, 5 of "
            "class 0xEF; %zu listed)\n",
            listed);
        report("list_usb_printers, 20 emulated devices", kRuns, f);
    }
    return 0;
}
