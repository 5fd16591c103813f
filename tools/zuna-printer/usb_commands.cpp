// The zuna-printer USB commands over the printer library and the libusb host.
#include "usb_commands.hpp"

#include <pthread.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "printer/discovery.hpp"
#include "common/json_value.hpp"
#include "printer/receipt/layout.hpp"
#include "printer/receipt/receipt_data.hpp"
#include "printer/usb_host.hpp"
#include "printer/usb_printer.hpp"
#include "printer/usb_watcher.hpp"

namespace zuna::tool {
namespace {

// Printed by usage() whenever the words after a known command do not match that command's form.
constexpr const char* kUsage =
    "usage: zuna-printer list | detect VID:PID | print FILE.json --printer VID:PID |"
    " test-page --company NAME --printer VID:PID | watch";

// Answers 2, the usage-error status that run_usb_command promises, after printing the usage text
// on stderr.
int usage() {
    std::cerr << kUsage << '\n';
    return 2;
}

// Answers 1, the failure status, with the error text on its own line on stderr.
int fail(const std::string& text) {
    std::cerr << text << '\n';
    return 1;
}

// Splits "--name value" pairs after the positional arguments; false on a stray word.
bool parse_options(const std::vector<std::string>& args, std::size_t first,
                   std::vector<std::string>& positional,
                   std::map<std::string, std::string>& options) {
    // Any word starting with "--" takes the next word as its value, even another option:
    // "--printer --company" gives "--printer" the value "--company". Naming an option twice, or
    // ending the list with an option, fails.
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (a.rfind("--", 0) == 0) {
            if (i + 1 >= args.size() || options.count(a)) return false;
            options[a] = args[++i];
        } else {
            positional.push_back(a);
        }
    }
    return true;
}

// The libusb host, or an error in the form the print commands report.
Result<std::unique_ptr<printer::UsbHost>, std::string> host_for_printing() {
    auto host = printer::make_libusb_host();
    if (!host) {
        return err("Failed to open USB printer: " +
                   printer::PrintError::transport(host.error()).text());
    }
    return host;
}

// When no libusb host can be made, this still prints an empty JSON array and answers 0 rather than
// failing.
int list_command() {
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    if (auto host = printer::make_libusb_host()) {
        answer = printer::to_json(printer::list_usb_printers(*host.value()));
    }
    std::cout << answer.dump() << '\n';
    return 0;
}

// Without a host the default-constructed detection is printed, and the status stays 0.
int detect_command(std::uint16_t vendor, std::uint16_t product) {
    printer::PrinterDetection detection;
    if (auto host = printer::make_libusb_host()) {
        detection = printer::detect_printer(*host.value(), vendor, product);
    }
    std::cout << printer::to_json(detection).dump() << '\n';
    return 0;
}

int print_command(const std::string& path, std::uint16_t vendor, std::uint16_t product) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // The second test also catches a stream insertion that copied nothing, which sets failbit, so
    // an empty file is reported as unreadable too.
    if (!in || !(text << in.rdbuf())) return fail("cannot read " + path);
    // One prefix for both failures below, the JSON parse and the receipt decode.
    const std::string invalid = "invalid args `data` for command `print_receipt`: ";
    auto parsed = json::parse(text.str());
    if (!parsed) return fail(invalid + parsed.error());
    auto data = receipt::decode_receipt(parsed.value());
    if (!data) return fail(invalid + data.error());

    // The host is opened only after the receipt decoded, so a bad file fails without touching USB.
    auto host = host_for_printing();
    if (!host) return fail(host.error());
    auto printed = receipt::print_receipt(data.value(), vendor, product,
                                          printer::usb_printer_opener(*host.value()));
    if (!printed) return fail(printed.error());
    return 0;
}

int test_page_command(const std::string& company, std::uint16_t vendor, std::uint16_t product) {
    auto host = host_for_printing();
    if (!host) return fail(host.error());
    auto printed =
        receipt::print_test(vendor, product, company, printer::usb_printer_opener(*host.value()));
    if (!printed) return fail(printed.error());
    return 0;
}

// Prints a line per "usb-change" until SIGINT or SIGTERM.
int watch_command() {
    // SIGINT and SIGTERM are gathered here so the same set is both blocked and waited on.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto host = printer::make_libusb_host();
    if (!host) return fail("cannot watch USB: " + host.error());
    auto watcher =
        printer::start_usb_watcher(*host.value(), [] { std::cout << "usb-change" << std::endl; });
    // Here the watcher object exists but hot-plug is unavailable, so the command fails instead of
    // waiting forever.
    if (!watcher->watching()) return fail("cannot watch USB: hot-plug is not available");
    int signal = 0;
    // Blocks until either signal arrives. Which one arrived is not used.
    sigwait(&stop_signals, &signal);
    // The watcher is released before answering, while the host it was started on still exists.
    watcher.reset();
    return 0;
}

}  // namespace

// Splits at the first colon, and each side must be one to four hex digits in either case.
// "0416:5011" gives 0x0416 and 0x5011. A second colon falls into the product part and fails as a
// non-hex digit. Four digits cap the value at 0xFFFF, so the cast never truncates.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_usb_id(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto hex = [](const std::string& part) -> std::optional<std::uint16_t> {
        if (part.empty() || part.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            // Maps 0-9, a-f and A-F to 0..15 and anything else to -1.
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                          : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return static_cast<std::uint16_t>(value);
    };
    const auto vendor = hex(text.substr(0, colon));
    const auto product = hex(text.substr(colon + 1));
    if (!vendor || !product) return std::nullopt;
    return std::pair{*vendor, *product};
}

int run_usb_command(const std::vector<std::string>& args) {
    // Answers -1 before options are parsed, so an unknown command is never reported as a usage
    // error.
    if (args.empty()) return -1;
    const std::string& command = args[0];
    if (command != "list" && command != "detect" && command != "print" && command != "test-page" &&
        command != "watch") {
        return -1;
    }
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    if (!parse_options(args, 1, positional, options)) return usage();

    // list and watch accept no words at all after the command.
    if (command == "list" || command == "watch") {
        if (!positional.empty() || !options.empty()) return usage();
        return command == "list" ? list_command() : watch_command();
    }
    if (command == "detect") {
        if (positional.size() != 1 || !options.empty()) return usage();
        const auto id = parse_usb_id(positional[0]);
        if (!id) return usage();
        return detect_command(id->first, id->second);
    }
    // print and test-page both require --printer, which is checked before each command's own
    // counts.
    const auto printer_option = options.find("--printer");
    if (printer_option == options.end()) return usage();
    const auto id = parse_usb_id(printer_option->second);
    if (!id) return usage();
    if (command == "print") {
        // Exactly one option means --printer is the only option print accepts.
        if (positional.size() != 1 || options.size() != 1) return usage();
        return print_command(positional[0], id->first, id->second);
    }
    const auto company = options.find("--company");
    // test-page takes no file and exactly two options, --printer and --company.
    if (!positional.empty() || company == options.end() || options.size() != 2) return usage();
    return test_page_command(company->second, id->first, id->second);
}

}  // namespace zuna::tool
