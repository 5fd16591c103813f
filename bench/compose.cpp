// Benchmark: time to compose receipts into printer bytes (median of many runs).
// Usage: bench-compose [path to the worked example JSON]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "printer/memory_connection.hpp"
#include "printer/receipt/layout.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs f the given number of times and returns the middle time in microseconds; nth_element only
// partly orders the samples, placing at index runs / 2 the value a full sort would put there, so
// with 20000 runs it returns the 10001st smallest.
template <class F>
double median_us(int runs, F&& f) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}

// Composes one receipt into an in-memory connection that appends each written block to a local
// vector, and returns the total byte count; a failed compose aborts, so a broken receipt cannot
// pass as a fast one.
std::size_t compose_bytes(const zuna::receipt::ReceiptData& data) {
    std::vector<std::string> blocks;
    zuna::printer::PrintJob job(std::make_unique<zuna::printer::MemoryConnection>(blocks));
    if (!zuna::receipt::compose_receipt(job, data)) std::abort();
    std::size_t n = 0;
    for (const auto& b : blocks) n += b.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : ZUNA_BENCH_DATA "/receipt-en.json";
    // A file that cannot be opened leaves the text empty, and empty text fails to parse, so a
    // missing file and bad JSON both end at the message below.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto json = zuna::json::parse(text.str());
    if (!json) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    const auto example = zuna::receipt::decode_receipt(*json).value();

    // The large receipt keeps the example's other fields but switches to Lithuanian and 200 lines
    // whose text has non-ASCII letters, so composing cost can be weighed against line count.
    auto big = example;
    big.lang = "lt";
    big.lines.clear();
    for (int i = 0; i < 200; ++i) {
        big.lines.push_back(
            {"Prekė Nr. " + std::to_string(i) + " – šviežia duona", 1.5 + i, 199 + i, 21, 299 + i});
    }
    big.fiscal = zuna::receipt::FiscalData{4711, "KA-1", "sig", "hash",
                                           "https://example.lt/check?id=1234567890&sum=17.65"};

    // Each timed lambda writes its result into this volatile, so the result is used and the work
    // cannot be dropped as having no effect.
    volatile std::size_t sink = 0;
    const int runs = 20000;
    const double decode_us = median_us(
        runs, [&] { sink = sink + zuna::receipt::decode_receipt(*json).value().lines.size(); });
    const double example_us = median_us(runs, [&] { sink = sink + compose_bytes(example); });
    // The large receipt gets 2000 runs instead of 20000 because each compose of it costs more.
    const double big_us = median_us(2000, [&] { sink = sink + compose_bytes(big); });
    std::printf("decode worked example (JSON value -> record): %8.2f us median of %d\n", decode_us,
                runs);
    std::printf("compose worked example (%zu bytes):          %8.2f us median of %d\n",
                compose_bytes(example), example_us, runs);
    std::printf("compose 200-line receipt (%zu bytes):       %8.2f us median of %d\n",
                compose_bytes(big), big_us, 2000);
    return 0;
}
