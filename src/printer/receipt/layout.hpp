// The receipt and the test page: what is printed, in which order and style, on any printer
// connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "printer/escpos.hpp"
#include "printer/receipt/receipt_data.hpp"

namespace zuna::receipt {

// Opens the printer named by its USB ids. The app passes the USB opener; tests and the
// command-line tool pass their own.
using PrinterOpener =
    std::function<Result<std::unique_ptr<printer::PrinterConnection>, printer::PrintError>(
        std::uint16_t vendorId, std::uint16_t productId)>;

// The code page a receipt in `lang` is printed with.
printer::CodePage receipt_code_page(std::string_view lang);

// Composes the whole receipt on `job`, cuts and sends it.
printer::PrintStatus compose_receipt(printer::PrintJob& job, const ReceiptData& data);

// Opens the printer, prints the receipt; the error is the text the page receives
// ("Failed to open USB printer: ..." or "Failed to build receipt: ...").
Status<std::string> print_receipt(const ReceiptData& data, std::uint16_t vendorId,
                                  std::uint16_t productId, const PrinterOpener& open);

// The local date and time as 2026-03-05 09:07:02.
std::string local_time_text();

// Composes the test page on `job`, cuts and sends it; each failing step has its own prefix.
Status<std::string> compose_test_page(printer::PrintJob& job, std::string_view companyName,
                                      std::string_view timeText);

// Opens the printer, reads the clock once and prints the test page.
Status<std::string> print_test(std::uint16_t vendorId, std::uint16_t productId,
                               std::string_view companyName, const PrinterOpener& open,
                               const std::function<std::string()>& now = local_time_text);

}  // namespace zuna::receipt
