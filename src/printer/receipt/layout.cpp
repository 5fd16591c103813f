// Receipt layout and test page composition.
#include "printer/receipt/layout.hpp"

#include <ctime>

#include "printer/receipt/labels.hpp"

namespace zuna::receipt {
namespace {

using printer::Align;
using printer::CodePage;
using printer::PrintError;
using printer::PrintJob;
using printer::PrintStatus;

const std::string kSeparator(kLineWidth, '-');

// Wraps one line in set_bold(true) and set_bold(false) so the emphasis stays on that line; the
// result returned is that of switching bold off.
PrintStatus bold_line(PrintJob& job, std::string_view text) {
    ZUNA_TRY(job.set_bold(true));
    ZUNA_TRY(job.write_line(text));
    return job.set_bold(false);
}

// Concatenates three pieces into a new string, used for the "Caption: value" lines; e.g.
// joined("A", " / ", "B") gives "A / B".
std::string joined(std::string_view a, std::string_view sep, std::string_view b) {
    std::string s(a);
    s += sep;
    s += b;
    return s;
}

// Appends the fiscal block after the totals: a blank line, a rule and a bold heading, then one
// "caption: value" line for each field that is present, in a fixed order. Absent optionals print
// nothing, so an empty FiscalData still yields the heading and rule.
PrintStatus compose_fiscal(PrintJob& job, const FiscalData& fiscal, std::string_view lang) {
    auto L = [&](std::string_view key) { return label(key, lang); };
    ZUNA_TRY(job.write_line(""));
    ZUNA_TRY(job.write_line(kSeparator));
    ZUNA_TRY(bold_line(job, L("fiscalVerify")));
    if (fiscal.documentNumber) {
        ZUNA_TRY(job.write_line(
            joined(L("fiscalReceiptNo"), ": ", std::to_string(*fiscal.documentNumber))));
    }
    if (fiscal.cashRegisterNo) {
        ZUNA_TRY(job.write_line(joined(L("fiscalCashRegNo"), ": ", *fiscal.cashRegisterNo)));
    }
    if (fiscal.signatureFormatted) {
        ZUNA_TRY(job.write_line(joined(L("fiscalSignature"), ": ", *fiscal.signatureFormatted)));
    }
    if (fiscal.hashFormatted) {
        ZUNA_TRY(job.write_line(joined(L("fiscalCode"), ": ", *fiscal.hashFormatted)));
    }
    // The QR code is printed centred, and alignment goes back to Left afterwards so anything
    // printed later is left-aligned again.
    if (fiscal.qrUrl) {
        ZUNA_TRY(job.write_line(""));
        ZUNA_TRY(job.set_align(Align::Center));
        ZUNA_TRY(job.print_qr(*fiscal.qrUrl));
        ZUNA_TRY(job.set_align(Align::Left));
    }
    return {};
}

// A step of the test page: its failure is reported with the step's own prefix.
Status<std::string> step(PrintStatus status, std::string_view prefix) {
    // Prepends the step's own prefix to the printer error's text; e.g. a failing set_size yields
    // "Size error: " followed by that text. Success gives an empty Status.
    if (!status) return err(std::string(prefix) + status.error().text());
    return {};
}

}  // namespace

// Russian receipts get Windows-1251; every other lang, including an unknown or empty one, gets
// Windows-1257.
CodePage receipt_code_page(std::string_view lang) {
    return lang == "ru" ? CodePage::Windows1251 : CodePage::Windows1257;
}

// Builds the receipt from top to bottom: initialise and code page, centred header, title and date,
// then left-aligned buyer, items and totals, the optional fiscal block, three feeds and the cut
// that sends the job.
PrintStatus compose_receipt(PrintJob& job, const ReceiptData& d) {
    auto L = [&](std::string_view key) { return label(key, d.lang); };

    ZUNA_TRY(job.initialize());
    // The code page is selected before any text is written and is chosen from d.lang, the same
    // value the captions are looked up with.
    ZUNA_TRY(job.select_code_page(receipt_code_page(d.lang)));

    // Header, centered.
    ZUNA_TRY(job.set_align(Align::Center));
    ZUNA_TRY(bold_line(job, d.companyName));
    if (d.companyCode) {
        ZUNA_TRY(
            job.write_line(d.vatCode ? joined(*d.companyCode, " / ", *d.vatCode) : *d.companyCode));
    }
    if (d.companyAddress) ZUNA_TRY(job.write_line(*d.companyAddress));
    ZUNA_TRY(job.write_line(""));

    // The title reads "<receiptTitle> <number> <receiptNumber>". It is printed bold at double
    // height, set_size(1, 2), and size and weight are then reset for the lines that follow.
    std::string title = joined(L("receiptTitle"), " ", L("number"));
    title += ' ';
    title += d.receiptNumber;
    ZUNA_TRY(job.set_bold(true));
    ZUNA_TRY(job.set_size(1, 2));
    ZUNA_TRY(job.write_line(title));
    ZUNA_TRY(job.set_size(1, 1));
    ZUNA_TRY(job.set_bold(false));
    ZUNA_TRY(job.write_line(joined(L("date"), ": ", d.date)));
    ZUNA_TRY(job.write_line(""));

    // Items and totals, left-aligned.
    if (d.buyerName) {
        // This switch to Left happens only when a buyer is printed; the unconditional set_align
        // below covers receipts without one.
        ZUNA_TRY(job.set_align(Align::Left));
        ZUNA_TRY(job.write_line(joined(L("buyer"), ": ", *d.buyerName)));
    }
    ZUNA_TRY(job.set_align(Align::Left));
    ZUNA_TRY(job.write_line(kSeparator));
    for (const ReceiptLine& line : d.lines) {
        ZUNA_TRY(job.write_line(line.description));
        // Each item takes two lines: its description, then an indented "quantity x unit price =
        // total". E.g. quantity 2.5, unitPrice 199 and lineTotal 498 print "  2.500 x 1.99 =
        // 4.98".
        ZUNA_TRY(job.write_line("  " + quantity_text(line.quantity) + " x " +
                                amount_text(line.unitPrice) + " = " + amount_text(line.lineTotal)));
    }
    ZUNA_TRY(job.write_line(kSeparator));
    ZUNA_TRY(job.write_line(money_line(L("subtotal"), d.subtotal)));
    for (const VatSummaryEntry& row : d.vatSummary) {
        // One VAT line for each summary row: the rate in shortest form plus "%", so rate 21 gives
        // the caption "<vatTotal> 21%".
        const std::string caption = joined(L("vatTotal"), " ", rate_text(row.rate)) + "%";
        ZUNA_TRY(job.write_line(money_line(caption, row.vat)));
    }
    ZUNA_TRY(bold_line(job, money_line(L("total"), d.total)));
    // Rounding and the rounded amount to pay are printed only when roundingDiff is non-zero. The
    // difference carries its sign, e.g. 3 cents prints as +0.03 and -2 cents as -0.02.
    if (d.roundingDiff != 0) {
        ZUNA_TRY(job.write_line(money_line_signed(L("rounding"), d.roundingDiff)));
        ZUNA_TRY(bold_line(job, money_line(L("amountToPay"), d.totalRounded)));
    }
    // Tendered money is printed only when it is present and positive. Change is nested under it,
    // so change never appears without a tendered amount.
    if (d.amountTendered && *d.amountTendered > 0) {
        ZUNA_TRY(job.write_line(money_line(L("amountTendered"), *d.amountTendered)));
        if (d.changeAmount && *d.changeAmount > 0) {
            ZUNA_TRY(job.write_line(money_line(L("change"), *d.changeAmount)));
        }
    }
    if (d.fiscal) ZUNA_TRY(compose_fiscal(job, *d.fiscal, d.lang));

    for (int i = 0; i < 3; ++i) ZUNA_TRY(job.feed_line());
    return job.cut_and_send();
}

// The two kinds of failure carry different prefixes. The opened connection is moved into the job,
// which holds it for the rest of the call.
Status<std::string> print_receipt(const ReceiptData& data, std::uint16_t vendorId,
                                  std::uint16_t productId, const PrinterOpener& open) {
    auto connection = open(vendorId, productId);
    if (!connection) return err("Failed to open USB printer: " + connection.error().text());
    PrintJob job(std::move(connection).value());
    if (auto r = compose_receipt(job, data); !r) {
        return err("Failed to build receipt: " + r.error().text());
    }
    return {};
}

// Uses localtime_r on a zero-initialised tm. The length returned by strftime bounds the string, so
// a zero return gives an empty string instead of reading past the written part of buf.
std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

// Prints a fixed page with Windows-1257 regardless of language: the company name in bold, "TEST
// PRINT" at double width and height, the given time, a rule and "Printer OK".
Status<std::string> compose_test_page(PrintJob& job, std::string_view companyName,
                                      std::string_view timeText) {
    ZUNA_TRY(step(job.initialize(), "Init error: "));
    ZUNA_TRY(step(job.select_code_page(CodePage::Windows1257), "Page code error: "));
    ZUNA_TRY(step(job.set_align(Align::Center), "Justify error: "));
    ZUNA_TRY(step(job.set_bold(true), "Bold error: "));
    ZUNA_TRY(step(job.write_line(companyName), "Write error: "));
    ZUNA_TRY(step(job.set_bold(false), "Bold error: "));
    ZUNA_TRY(step(job.write_line(""), "Write error: "));
    ZUNA_TRY(step(job.set_size(2, 2), "Size error: "));
    ZUNA_TRY(step(job.write_line("TEST PRINT"), "Write error: "));
    ZUNA_TRY(step(job.set_size(1, 1), "Size error: "));
    ZUNA_TRY(step(job.write_line(""), "Write error: "));
    ZUNA_TRY(step(job.write_line(timeText), "Write error: "));
    ZUNA_TRY(step(job.write_line(kSeparator), "Write error: "));
    ZUNA_TRY(step(job.write_line("Printer OK"), "Write error: "));
    for (int i = 0; i < 3; ++i) ZUNA_TRY(step(job.feed_line(), "Feed error: "));
    return step(job.cut_and_send(), "Cut error: ");
}

Status<std::string> print_test(std::uint16_t vendorId, std::uint16_t productId,
                               std::string_view companyName, const PrinterOpener& open,
                               const std::function<std::string()>& now) {
    auto connection = open(vendorId, productId);
    if (!connection) return err("Failed to open USB printer: " + connection.error().text());
    PrintJob job(std::move(connection).value());
    // The clock is read only after the printer has opened, through the injected now, which
    // defaults to local_time_text.
    const std::string timeText = now();
    return compose_test_page(job, companyName, timeText);
}

}  // namespace zuna::receipt
