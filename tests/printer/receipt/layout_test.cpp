// The receipt and test page layouts, to the byte, on a recording printer connection.
#include "printer/receipt/layout.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/recording_connection.hpp"

namespace zuna::receipt {
namespace {

using zuna::test::read_file;

using printer::CodePage;
using printer::encode_text;
using printer::PrintError;
using test::bytes;
using test::hex;
using test::RecordingConnection;
using test::WriteLog;

// Every printed line ends with this block; printed_lines closes the collected line when it sees
// it.
const std::string kFeed = bytes({0x1b, 0x64, 0x01});
// A separator line is 48 bytes of 0xAD, one per character of the line width used by the money
// lines.
const std::string kSeparator(48, '\xad');

// A parse or decode failure is recorded as a test failure and a default ReceiptData is returned,
// so the caller runs on and fails on its own checks.
ReceiptData record_from(const std::string& text) {
    auto json = json::parse(text);
    EXPECT_TRUE(json) << text;
    auto r = decode_receipt(json.value());
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(r).value() : ReceiptData{};
}

// The expected bytes in WorkedExampleToTheByte and the base record for print_edited both come from
// this file in the ZUNA_TEST_DATA directory.
ReceiptData worked_example() {
    return record_from(read_file(ZUNA_TEST_DATA "/receipt-en.json"));
}

// A line as it comes off the printer: alignment, bold, size command byte and the text bytes.
struct PrintedLine {
    // Each of these fields holds the value set by the most recent matching command, not a per-line
    // setting.
    int align = 0;
    bool bold = false;
    int size = 0;
    std::string text;
    // Defaulted equality lets whole expected lines, text and attributes together, be compared in
    // one EXPECT_EQ.
    bool operator==(const PrintedLine&) const = default;
};

// Text is shown as hex because the lines carry code-page bytes such as 0xAD that would not print
// readably in a failure message.
std::ostream& operator<<(std::ostream& os, const PrintedLine& l) {
    return os << "{align " << l.align << ", bold " << l.bold << ", size " << l.size << ", \""
              << hex(l.text) << "\"}";
}

// Reads the written blocks back into printed lines; QR codes become the line "[QR <data>]".
std::vector<PrintedLine> printed_lines(const std::vector<std::string>& blocks) {
    std::vector<PrintedLine> lines;
    // The state carries over from line to line, because a command stays in force until another
    // command changes it.
    PrintedLine state;
    std::string text;
    for (const std::string& b : blocks) {
        if (b.size() == 3 && b[0] == 0x1b && b[1] == 'a') {
            // The third byte is the alignment value; the tests expect 0 for left and 1 for
            // centered.
            state.align = b[2];
        } else if (b.size() == 3 && b[0] == 0x1b && b[1] == 'E') {
            state.bold = b[2] != 0;
        } else if (b.size() == 3 && b[0] == 0x1d && b[1] == '!') {
            state.size = b[2];
        } else if (b == kFeed) {
            // This branch must come before the generic command check below; otherwise feeds would
            // be dropped and consecutive lines would merge into one.
            PrintedLine l = state;
            l.text = text;
            lines.push_back(l);
            text.clear();
        } else if (b.rfind("\x1d(k", 0) == 0) {
            PrintedLine l = state;
            // The QR data is taken from offset 33, and the last 8 bytes of the block are dropped.
            // The line is pushed at once, without waiting for a feed, and any pending text is left
            // uncleared.
            l.text = "[QR " + b.substr(33, b.size() - 33 - 8) + "]";
            lines.push_back(l);
        } else if (!(b.size() >= 2 && (b[0] == 0x1b || b[0] == 0x1d))) {
            // Only blocks that are not commands of two or more bytes reach here; reset, code page
            // and cut blocks are skipped. Empty text blocks append nothing, so an empty block
            // followed by a feed yields a blank line.
            text += b;
        }
    }
    return lines;
}

struct Printed {
    Status<std::string> result;
    std::shared_ptr<WriteLog> log;
    // The written blocks are decoded again on each call, so call lines() only after printing has
    // finished.
    std::vector<PrintedLine> lines() const { return printed_lines(log->blocks); }
};

PrinterOpener opener_for(std::shared_ptr<WriteLog> log) {
    // The two ids are ignored. Each call hands out a fresh RecordingConnection that writes into
    // the shared log. The lambda holds the shared_ptr, so the log outlives the connection and can
    // be read after print_receipt returns.
    return [log](std::uint16_t,
                 std::uint16_t) -> Result<std::unique_ptr<printer::PrinterConnection>, PrintError> {
        return std::unique_ptr<printer::PrinterConnection>(
            std::make_unique<RecordingConnection>(log));
    };
}

Printed print(const ReceiptData& data, std::optional<std::size_t> fail_at = std::nullopt) {
    auto log = std::make_shared<WriteLog>();
    // With fail_at set, the recording connection fails at that block index. For example, with 5
    // the first five blocks stay in the log and the next write fails, as FailuresNameTheStep
    // checks.
    log->fail_at = fail_at;
    auto result = print_receipt(data, 0x0416, 0x5011, opener_for(log));
    return {std::move(result), log};
}

// Text bytes as the Baltic page sends them (hyphen-minus becomes 0xAD).
std::string baltic(std::string_view s) {
    return encode_text(s, CodePage::Windows1257);
}

TEST(ReceiptLayout, WorkedExampleToTheByte) {
    // The sequence is: reset, code page 0x33 for English, then centered bold name. Next come the
    // codes, a blank line and the bold title at size 0x01. The date follows with hyphens sent as
    // 0xAD. Alignment switches to left just before the first separator and stays left. Each money
    // line is 48 characters, for example "Total:" 6 + 34 spaces + "3.00 EUR" 8. The four feeds
    // after "Change" are the one ending that line plus three blank lines before the cut.
    Printed p = print(worked_example());
    ASSERT_TRUE(p.result) << p.result.error();
    const std::vector<std::string> expected = {
        bytes({0x1b, 0x40}),
        bytes({0x1b, 0x74, 0x33}),
        bytes({0x1b, 0x61, 0x01}),
        bytes({0x1b, 0x45, 0x01}),
        "Shop",
        kFeed,
        bytes({0x1b, 0x45, 0x00}),
        "123456789 / LT123456789",
        kFeed,
        "",
        kFeed,
        bytes({0x1b, 0x45, 0x01}),
        bytes({0x1d, 0x21, 0x01}),
        "CASH RECEIPT No. 17",
        kFeed,
        bytes({0x1d, 0x21, 0x00}),
        bytes({0x1b, 0x45, 0x00}),
        "Date: 2024\xad"
        "01\xad"
        "05 10:00",
        kFeed,
        "",
        kFeed,
        bytes({0x1b, 0x61, 0x00}),
        kSeparator,
        kFeed,
        "Bread",
        kFeed,
        "  2 x 1.50 = 3.00",
        kFeed,
        kSeparator,
        kFeed,
        "Subtotal excl. VAT:" + std::string(21, ' ') + "2.48 EUR",
        kFeed,
        "VAT 21%:" + std::string(32, ' ') + "0.52 EUR",
        kFeed,
        bytes({0x1b, 0x45, 0x01}),
        "Total:" + std::string(34, ' ') + "3.00 EUR",
        kFeed,
        bytes({0x1b, 0x45, 0x00}),
        "Tendered:" + std::string(31, ' ') + "5.00 EUR",
        kFeed,
        "Change:" + std::string(33, ' ') + "2.00 EUR",
        kFeed,
        kFeed,
        kFeed,
        kFeed,
        bytes({0x1d, 0x56, 0x41, 0x00}),
    };
    // The count is checked first so the indexing below stays in range. Comparing block by block in
    // hex points at the first differing block.
    ASSERT_EQ(p.log->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hex(p.log->blocks[i]), hex(expected[i])) << "block " << i;
    }
}

// Applies JSON edits to the worked example and prints it.
Printed print_edited(const std::string& edits_json, std::vector<std::string> erase = {}) {
    auto base = json::parse(read_file(ZUNA_TEST_DATA "/receipt-en.json")).value();
    auto edits = json::parse(edits_json).value();
    // Only top-level keys are replaced, so an edit to "lines" or "fiscal" replaces the whole
    // value. Erasures run after the edits, so an erased key is gone even if it was also edited.
    for (const auto& [k, v] : edits.items()) base[k] = v;
    for (const auto& k : erase) base.erase(k);
    auto data = decode_receipt(base);
    EXPECT_TRUE(data) << data.error();
    return print(data.value());
}

std::vector<std::string> texts(const std::vector<PrintedLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

// The match is on exact bytes, so callers must pass text already encoded for the receipt's code
// page.
bool has_line(const Printed& p, const std::string& text) {
    for (const auto& l : p.lines()) {
        if (l.text == text) return true;
    }
    return false;
}

TEST(ReceiptLayout, LanguageChoosesLabelsAndCodePage) {
    Printed ru = print_edited(R"({"lang": "ru"})");
    // Block 1 is the code page command. Russian selects 0x2e and Windows-1251 text; Lithuanian and
    // the unknown "de" both use 0x33.
    EXPECT_EQ(hex(ru.log->blocks.at(1)), "1b 74 2e");
    EXPECT_TRUE(has_line(ru, encode_text("КАССОВЫЙ ЧЕК № 17", CodePage::Windows1251)));
    EXPECT_TRUE(has_line(
        ru, encode_text("Всего:" + std::string(34, ' ') + "3.00 EUR", CodePage::Windows1251)));

    Printed lt = print_edited(R"({"lang": "lt"})");
    EXPECT_EQ(hex(lt.log->blocks.at(1)), "1b 74 33");
    EXPECT_TRUE(has_line(lt, baltic("KASOS ČEKIS Nr. 17")));

    // For "de" every label is empty. The title keeps only its spaces and the number, "  17". The
    // subtotal caption shrinks to ":" plus 39 spaces plus 8 characters, and the VAT row to " 21%:"
    // (5 characters) plus 35 spaces plus 8 characters, each 48 in all.
    Printed de = print_edited(R"({"lang": "de"})");
    EXPECT_EQ(hex(de.log->blocks.at(1)), "1b 74 33");
    EXPECT_TRUE(has_line(de, "  17"));
    EXPECT_TRUE(has_line(de, ":" + std::string(39, ' ') + "2.48 EUR"));
    EXPECT_TRUE(has_line(de, " 21%:" + std::string(35, ' ') + "0.52 EUR"));
}

// The header is every line before the first one with a non-zero size, which is the title. The two
// codes are joined by " / ". Without companyCode no code line is printed, even though vatCode
// remains, and the address line appears when given. An empty company name still prints its line.
TEST(ReceiptLayout, HeaderVariants) {
    struct Case {
        const char* edits;
        std::vector<std::string> erase;
        std::vector<std::string> header;  // centered lines before the title
    };
    const Case cases[] = {
        {"{}", {}, {"Shop", "123456789 / LT123456789", ""}},
        {"{}", {"vatCode"}, {"Shop", "123456789", ""}},
        {"{}", {"companyCode"}, {"Shop", ""}},
        {R"({"companyAddress": "Main st. 1"})", {"companyCode"}, {"Shop", "Main st. 1", ""}},
        {R"({"companyName": ""})", {"companyCode"}, {"", ""}},
    };
    for (const Case& c : cases) {
        auto lines = print_edited(c.edits, c.erase).lines();
        std::vector<std::string> header;
        for (const auto& l : lines) {
            // The title is the first line printed at a non-zero size, so it ends the header.
            if (l.size != 0) break;
            EXPECT_EQ(l.align, 1);
            header.push_back(l.text);
        }
        EXPECT_EQ(header, c.header) << c.edits;
        // The company name line, always first, must be bold.
        EXPECT_TRUE(lines.at(0).bold);
    }
}

TEST(ReceiptLayout, BuyerLineIsLeftAligned) {
    // The buyer name is encoded in Windows-1257, so "ė" arrives as the single byte 0xEB.
    auto lines = print_edited(R"({"buyerName": "UAB Pirkėjas"})").lines();
    auto it = std::find_if(lines.begin(), lines.end(), [](const PrintedLine& l) {
        return l.text ==
               "Buyer: UAB Pirk\xeb"
               "jas";
    });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(it->align, 0);
    // Left alignment starts at the buyer line itself: the blank line before it is still centered,
    // and a separator follows directly after it.
    EXPECT_EQ((it - 1)->align, 1);  // the empty line after the date is still centered
    EXPECT_EQ((it + 1)->text, kSeparator);
}

TEST(ReceiptLayout, ItemLinesAndSeparators) {
    // Each item prints its description, then an indented "quantity x unit = total" line. A
    // fractional quantity goes through quantity_text (1.5 gives "1.500", 3 gives "3"). Negative
    // quantities and totals carry 0xAD as their minus sign. The eight lines span from the opening
    // separator to the closing one.
    auto p = print_edited(R"({"lines": [
        {"description": "A", "quantity": 1.5, "unitPrice": 199, "vatRate": 21, "lineTotal": 299},
        {"description": "B", "quantity": 3, "unitPrice": 199, "vatRate": 21, "lineTotal": 597},
        {"description": "Return", "quantity": -1, "unitPrice": 100, "vatRate": 0, "lineTotal": -100}]})");
    auto t = texts(p.lines());
    auto first = std::find(t.begin(), t.end(), kSeparator);
    ASSERT_NE(first, t.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 8),
              (std::vector<std::string>{kSeparator, "A", "  1.500 x 1.99 = 2.99", "B",
                                        "  3 x 1.99 = 5.97", "Return",
                                        "  \xad"
                                        "1 x 1.00 = \xad"
                                        "1.00",
                                        kSeparator}));

    // With no items the two separators end up adjacent.
    t = texts(print_edited(R"({"lines": []})").lines());
    first = std::find(t.begin(), t.end(), kSeparator);
    ASSERT_NE(first, t.end());
    EXPECT_EQ(*(first + 1), kSeparator);
}

TEST(ReceiptLayout, TotalsRoundingTenderedAndChange) {
    struct Case {
        const char* edits;
        std::vector<std::pair<std::string, bool>> after_vat;  // text, bold
    };
    // A non-zero rounding adds a signed "Rounding" line and a bold "To pay" line with
    // totalRounded. For -2 the minus is 0xAD: 9 + 30 spaces + 9 = 48 characters. Tendered and
    // change lines appear only when amountTendered is positive; zero, null and -5 drop both. A
    // change of zero is left out.
    const Case cases[] = {
        {R"({"roundingDiff": -2, "total": 1002, "totalRounded": 1000, "amountTendered": null})",
         {{"Total:" + std::string(33, ' ') + "10.02 EUR", true},
          {"Rounding:" + std::string(30, ' ') +
               "\xad"
               "0.02 EUR",
           false},
          {"To pay:" + std::string(32, ' ') + "10.00 EUR", true}}},
        {R"({"roundingDiff": 3, "totalRounded": 303, "amountTendered": null})",
         {{"Total:" + std::string(34, ' ') + "3.00 EUR", true},
          {"Rounding:" + std::string(30, ' ') + "+0.03 EUR", false},
          {"To pay:" + std::string(33, ' ') + "3.03 EUR", true}}},
        {R"({"amountTendered": 2000, "changeAmount": 998})",
         {{"Total:" + std::string(34, ' ') + "3.00 EUR", true},
          {"Tendered:" + std::string(30, ' ') + "20.00 EUR", false},
          {"Change:" + std::string(33, ' ') + "9.98 EUR", false}}},
        {R"({"amountTendered": 0, "changeAmount": 998})",
         {{"Total:" + std::string(34, ' ') + "3.00 EUR", true}}},
        {R"({"amountTendered": null, "changeAmount": 998})",
         {{"Total:" + std::string(34, ' ') + "3.00 EUR", true}}},
        {R"({"amountTendered": -5, "changeAmount": 998})",
         {{"Total:" + std::string(34, ' ') + "3.00 EUR", true}}},
        {R"({"amountTendered": 300, "changeAmount": 0})",
         {{"Total:" + std::string(34, ' ') + "3.00 EUR", true},
          {"Tendered:" + std::string(31, ' ') + "3.00 EUR", false}}},
    };
    for (const Case& c : cases) {
        auto lines = print_edited(c.edits).lines();
        auto vat = std::find_if(lines.begin(), lines.end(), [](const PrintedLine& l) {
            return l.text.rfind("VAT 21%:", 0) == 0;
        });
        ASSERT_NE(vat, lines.end()) << c.edits;
        std::vector<std::pair<std::string, bool>> after;
        // Collection stops at the first empty line, which is either the blank before a fiscal
        // block or the first of the trailing feed lines.
        for (auto it = vat + 1; it != lines.end() && !it->text.empty(); ++it) {
            after.emplace_back(it->text, it->bold);
        }
        EXPECT_EQ(after, c.after_vat) << c.edits;
    }
}

TEST(ReceiptLayout, VatRowsInOrderWithRateText) {
    // VAT rows follow the subtotal in input order, unsorted. The rate is printed with rate_text
    // and the VAT with amount_text, so 9 cents at 5.5 reads "VAT 5.5%: ... 0.09 EUR". The Total
    // line comes right after the last row.
    auto t = texts(print_edited(R"({"vatSummary": [
        {"rate": 5.5, "base": 1, "vat": 9, "total": 10}, {"rate": 0, "base": 1, "vat": 0, "total": 1}]})")
                       .lines());
    auto sub = std::find_if(t.begin(), t.end(),
                            [](const std::string& s) { return s.rfind("Subtotal", 0) == 0; });
    ASSERT_NE(sub, t.end());
    EXPECT_EQ(*(sub + 1), "VAT 5.5%:" + std::string(31, ' ') + "0.09 EUR");
    EXPECT_EQ(*(sub + 2), "VAT 0%:" + std::string(33, ' ') + "0.00 EUR");
    EXPECT_EQ((sub + 3)->rfind("Total:", 0), 0u);
}

// The printed lines after the totals, up to the feeds before the cut.
std::vector<PrintedLine> fiscal_part(const Printed& p) {
    // This relies on the last three printed lines being the blank lines from the feeds before the
    // cut.
    auto lines = p.lines();
    auto change = std::find_if(lines.begin(), lines.end(), [](const PrintedLine& l) {
        return l.text.rfind("Change:", 0) == 0;
    });
    EXPECT_NE(change, lines.end());
    return std::vector<PrintedLine>(change + 1, lines.end() - 3);  // the three feeds
}

TEST(ReceiptLayout, FiscalBlock) {
    // Without a fiscal record nothing is printed between the change line and the trailing feeds.
    EXPECT_TRUE(fiscal_part(print_edited("{}")).empty());

    // An empty fiscal record still prints a blank line, a separator and the bold heading.
    EXPECT_EQ(fiscal_part(print_edited(R"({"fiscal": {}})")),
              (std::vector<PrintedLine>{{0, false, 0, ""},
                                        {0, false, 0, kSeparator},
                                        {0, true, 0, "RECEIPT VERIFICATION VMI"}}));

    // A qrUrl adds a blank line and a centered QR line. The QR data is sent unencoded: the '-' in
    // the URL stays a plain hyphen instead of becoming 0xAD.
    EXPECT_EQ(fiscal_part(print_edited(R"({"fiscal": {"qrUrl": "https://q.lt/?a=1&b=-"}})")),
              (std::vector<PrintedLine>{{0, false, 0, ""},
                                        {0, false, 0, kSeparator},
                                        {0, true, 0, "RECEIPT VERIFICATION VMI"},
                                        {0, false, 0, ""},
                                        {1, false, 0, "[QR https://q.lt/?a=1&b=-]"}}));

    // The document number lies above 2^53 yet must print digit for digit. The Lithuanian labels
    // apply, and the hyphen in "K-1" is sent as 0xAD.
    auto full = print_edited(R"({"lang": "lt", "fiscal": {"documentNumber": 9007199254740993,
        "cashRegisterNo": "K-1", "signatureFormatted": "S1", "hashFormatted": "H1", "qrUrl": "Q"}})");
    auto lt = full.lines();
    auto heading = std::find_if(lt.begin(), lt.end(), [](const PrintedLine& l) {
        return l.text == "KVITO PATIKRINIMUI VMI";
    });
    ASSERT_NE(heading, lt.end());
    EXPECT_EQ(
        texts(std::vector<PrintedLine>(heading + 1, heading + 7)),
        (std::vector<std::string>{"Kvito numeris: 9007199254740993",
                                  "Kasos aparato nr.: K\xad"
                                  "1",
                                  baltic("Kvito parašas: S1"), "Kvito kodas: H1", "", "[QR Q]"}));
    // Left alignment again after the QR code, before the feeds and the cut.
    const auto& blocks = full.log->blocks;
    ASSERT_GE(blocks.size(), 6u);
    // After the QR code the alignment is reset to left. The last five blocks are that command,
    // three feeds and the cut.
    EXPECT_EQ(hex(blocks[blocks.size() - 5]), "1b 61 00");
}

TEST(ReceiptLayout, FailuresNameTheStep) {
    // Too much QR data: nothing at all reaches the printer.
    std::string edits = R"({"fiscal": {"qrUrl": ")" + std::string(7090, 'x') + "\"}}";
    Printed tooLong = print_edited(edits);
    ASSERT_FALSE(tooLong.result);
    EXPECT_EQ(tooLong.result.error(),
              "Failed to build receipt: Input error: QR code data is too long (7090), its length "
              "should be smaller than 7090");
    EXPECT_EQ(tooLong.log->attempts, 0u);

    // The cable pulled while sending: the blocks before stay written.
    Printed pulled = print(worked_example(), 5);
    ASSERT_FALSE(pulled.result);
    EXPECT_EQ(pulled.result.error(), "Failed to build receipt: IO error: device disconnected");
    EXPECT_EQ(pulled.log->blocks.size(), 5u);

    // The printer cannot be opened: nothing is composed.
    auto refused = print_receipt(
        worked_example(), 1, 2,
        [](std::uint16_t,
           std::uint16_t) -> Result<std::unique_ptr<printer::PrinterConnection>, PrintError> {
            return err(PrintError::transport("USB device not found"));
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to open USB printer: IO error: USB device not found");
}

TEST(ReceiptLayout, ControlCharactersInTextsCannotBecomeCommands) {
    // ESC, NUL, 0x19 and GS inside texts each come out as '?', so no text can smuggle command
    // bytes such as a cut into the output.
    auto p = print_edited(R"({"companyName": "Shop\u001bp\u0000\u0019\u00fa", "lines": [
        {"description": "Cut\u001dVA\u0000here", "quantity": 1, "unitPrice": 1, "vatRate": 0, "lineTotal": 1}]})");
    ASSERT_TRUE(p.result);
    EXPECT_TRUE(has_line(p, "Shop?p??\xc3\xba"));
    EXPECT_TRUE(has_line(p, "Cut?VA?here"));
}

TEST(ReceiptLayout, SampleReceiptsCompose) {
    // Each sample must decode, print without error and end with the cut block.
    for (const char* name : {"receipt-lt-fiscal.json", "receipt-ru-rounding.json"}) {
        Printed p = print(record_from(read_file(std::string(ZUNA_TEST_DATA "/") + name)));
        EXPECT_TRUE(p.result) << name;
        EXPECT_EQ(hex(p.log->blocks.back()), "1d 56 41 00") << name;
    }
}

// ---- Test page

struct TestPagePrint {
    Status<std::string> result;
    std::shared_ptr<WriteLog> log;
    // This counts how many times print_test calls the time source.
    int clock_reads = 0;
};

TestPagePrint print_test_page(std::string_view company, std::optional<std::size_t> fail_at = {}) {
    TestPagePrint out{{}, std::make_shared<WriteLog>()};
    out.log->fail_at = fail_at;
    // The clock lambda captures out by reference. That is fine because print_test only calls it
    // before this function returns. The fixed time makes the output bytes predictable.
    out.result = print_test(0x0416, 0x5011, company, opener_for(out.log), [&out] {
        ++out.clock_reads;
        return std::string("2026-03-05 09:07:02");
    });
    return out;
}

TEST(TestPage, BytesInOrder) {
    // The clock is read exactly once. The company name is encoded in Windows-1257 (Ž as 0xDE, ė as
    // 0xEB) and printed bold. The title "TEST PRINT" uses size 0x11, and the time has its hyphens
    // as 0xAD. A separator, "Printer OK", three blank lines and the cut complete the page.
    TestPagePrint p = print_test_page("Žalia parduotuvė");
    ASSERT_TRUE(p.result) << p.result.error();
    EXPECT_EQ(p.clock_reads, 1);
    const std::vector<std::string> expected = {
        bytes({0x1b, 0x40}),
        bytes({0x1b, 0x74, 0x33}),
        bytes({0x1b, 0x61, 0x01}),
        bytes({0x1b, 0x45, 0x01}),
        "\xde"
        "alia parduotuv\xeb",
        kFeed,
        bytes({0x1b, 0x45, 0x00}),
        "",
        kFeed,
        bytes({0x1d, 0x21, 0x11}),
        "TEST PRINT",
        kFeed,
        bytes({0x1d, 0x21, 0x00}),
        "",
        kFeed,
        "2026\xad"
        "03\xad"
        "05 09:07:02",
        kFeed,
        kSeparator,
        kFeed,
        "Printer OK",
        kFeed,
        kFeed,
        kFeed,
        kFeed,
        bytes({0x1d, 0x56, 0x41, 0x00}),
    };
    ASSERT_EQ(p.log->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hex(p.log->blocks[i]), hex(expected[i])) << "block " << i;
    }
}

TEST(TestPage, CompanyNamesAreSentWhole) {
    // Block 4 is always the name and block 3 always turns bold on. An empty name gives an empty
    // block. The Cyrillic name arrives as its UTF-8 bytes unchanged. 60 characters go out whole,
    // beyond the 48-character width.
    struct Case {
        std::string company;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Магазин", "\xd0\x9c\xd0\xb0\xd0\xb3\xd0\xb0\xd0\xb7\xd0\xb8\xd0\xbd"},
        {std::string(60, 'W'), std::string(60, 'W')},
    };
    for (const Case& c : cases) {
        TestPagePrint p = print_test_page(c.company);
        ASSERT_TRUE(p.result);
        EXPECT_EQ(hex(p.log->blocks.at(4)), hex(c.bytes));
        EXPECT_EQ(hex(p.log->blocks.at(3)), "1b 45 01");
    }
}

TEST(TestPage, FailuresNameTheStep) {
    // With the failure at block 7, seven blocks are kept and the error reads "Cut error: ...".
    TestPagePrint pulled = print_test_page("Shop", 7);
    EXPECT_EQ(pulled.result.error(), "Cut error: IO error: device disconnected");
    EXPECT_EQ(pulled.log->blocks.size(), 7u);

    // When the opener fails the clock is never read, so the time is taken only after the printer
    // has opened.
    int clock_reads = 0;
    auto refused = print_test(
        1, 2, "Shop",
        [](std::uint16_t,
           std::uint16_t) -> Result<std::unique_ptr<printer::PrinterConnection>, PrintError> {
            return err(PrintError::transport("USB device not found"));
        },
        [&] {
            ++clock_reads;
            return std::string();
        });
    EXPECT_EQ(refused.error(), "Failed to open USB printer: IO error: USB device not found");
    EXPECT_EQ(clock_reads, 0);
}

TEST(TestPage, LocalTimeHasNineteenCharacters) {
    // This uses the real clock, so only the layout is checked: 19 characters, with '-' at 4, a
    // space at 10 and ':' at 13.
    const std::string t = local_time_text();
    ASSERT_EQ(t.size(), 19u) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], ' ');
    EXPECT_EQ(t[13], ':');
}

}  // namespace
}  // namespace zuna::receipt
