// Labels, number texts and money lines.
#include "printer/receipt/labels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zuna::receipt {
namespace {

// Lookup matches key and language exactly. A case difference ("LT", "Total"), a longer or blank
// code, or an unknown language gives the empty string, with no fall back to English. An unknown
// key such as totalRounded also gives the empty string.
TEST(Labels, LookupByKeyAndLanguage) {
    struct Case {
        const char* key;
        const char* lang;
        const char* text;
    };
    const Case cases[] = {
        {"total", "lt", "Iš viso"},
        {"total", "ru", "Всего"},
        {"total", "en", "Total"},
        {"total", "LT", ""},
        {"total", "lit", ""},
        {"total", "", ""},
        {"total", "de", ""},
        {"total", "  ", ""},
        {"totalRounded", "en", ""},
        {"Total", "en", ""},
        {"number", "ru", "№"},
        {"receiptTitle", "lt", "KASOS ČEKIS"},
        {"fiscalVerify", "ru", "ПРОВЕРКА ЧЕКА VMI"},
        {"fiscalCashRegNo", "lt", "Kasos aparato nr."},
        {"change", "lt", "Grąža"},
        {"amountToPay", "ru", "К оплате"},
    };
    // Each row names its key and language on failure, because many rows share a key and expect the
    // same empty text.
    for (const Case& c : cases) EXPECT_EQ(label(c.key, c.lang), c.text) << c.key << "/" << c.lang;
}

// amount_text works from integer cents, so both ends of std::int64_t must print exactly. The
// minimum, whose magnitude is one more than the maximum, must still print as
// -92233720368547758.08.
TEST(NumberTexts, AmountsQuantitiesAndRates) {
    struct AmountCase {
        std::int64_t cents;
        const char* text;
    };
    const AmountCase amounts[] = {
        {1234, "12.34"},
        {5, "0.05"},
        {-5, "-0.05"},
        {0, "0.00"},
        {100000, "1000.00"},
        {-350, "-3.50"},
        {-100, "-1.00"},
        {-99, "-0.99"},
        // Exact beyond the reach of a floating point division.
        {7040000000000001, "70400000000000.01"},
        {9007199254740993, "90071992547409.93"},
        {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
        {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
    };
    // Negative amounts keep their sign even when the whole part is zero: -5 prints as "-0.05" and
    // -99 as "-0.99".
    for (const AmountCase& c : amounts) EXPECT_EQ(amount_text(c.cents), c.text) << c.cents;

    struct DoubleCase {
        double value;
        const char* text;
    };
    // Whole quantities print with no decimals. Any fraction prints with three rounded decimals, so
    // 0.0001 gives "0.000" and 1.9995 gives "2.000". Negative zero prints "0". 1e15 still prints
    // as a whole number, while 1e20 gets three decimals.
    const DoubleCase quantities[] = {
        {3, "3"},
        {-1, "-1"},
        {2.5, "2.500"},
        {0.0001, "0.000"},
        {0, "0"},
        {-0.0, "0"},
        {0.356, "0.356"},
        {1.9995, "2.000"},
        {-2.25, "-2.250"},
        {1e15, "1000000000000000"},
        {1e20, "100000000000000000000.000"},
    };
    for (const DoubleCase& c : quantities) EXPECT_EQ(quantity_text(c.value), c.text) << c.value;

    // Rates print without trailing zeros or exponent form: 1e-7 becomes "0.0000001", 1e21 is
    // written out in full, and 33.333333333333336 keeps all seventeen digits.
    const DoubleCase rates[] = {
        {21, "21"},
        {5.5, "5.5"},
        {0, "0"},
        {9, "9"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {33.333333333333336, "33.333333333333336"},
    };
    for (const DoubleCase& c : rates) EXPECT_EQ(rate_text(c.value), c.text) << c.value;
}

// The padding between "caption:" and "amount EUR" brings the line to 48 characters, counted as
// characters, not bytes. "Всего" is ten UTF-8 bytes yet gets the same 33 spaces as "Total" (6 + 33
// + 9 = 48). A line that is already longer is neither padded nor cut.
TEST(MoneyLines, PaddedToTheLineWidthInCharacters) {
    struct Case {
        bool is_signed;
        std::string caption;
        std::int64_t cents;
        std::string line;
    };
    const std::string forty(40, 'c');
    // money_line_signed puts '+' only before positive amounts. Zero stays unsigned, so its line
    // gets 31 spaces instead of 30. The unsigned form prints 2 cents with no sign.
    const Case cases[] = {
        {false, "Total", 1234, "Total:" + std::string(33, ' ') + "12.34 EUR"},
        {false, "Всего", 1234, "Всего:" + std::string(33, ' ') + "12.34 EUR"},
        {false, "", 500, ":" + std::string(39, ' ') + "5.00 EUR"},
        {true, "Rounding", 2, "Rounding:" + std::string(30, ' ') + "+0.02 EUR"},
        {true, "Rounding", -2, "Rounding:" + std::string(30, ' ') + "-0.02 EUR"},
        {true, "Rounding", 0, "Rounding:" + std::string(31, ' ') + "0.00 EUR"},
        {false, "Rounding", 2, "Rounding:" + std::string(31, ' ') + "0.02 EUR"},
        {false, "Subtotal excl. VAT", 248,
         "Subtotal excl. VAT:" + std::string(21, ' ') + "2.48 EUR"},
        {false, forty, 123456789, forty + ":1234567.89 EUR"},
        // Exactly 48 characters without padding.
        {false, std::string(39, 'c'), 100, std::string(39, 'c') + ":1.00 EUR"},
    };
    for (const Case& c : cases) {
        const std::string line =
            c.is_signed ? money_line_signed(c.caption, c.cents) : money_line(c.caption, c.cents);
        EXPECT_EQ(line, c.line) << c.caption << " " << c.cents;
    }
    // The character counts confirm the width rule: 48 for a padded line, and 40 + 1 + 14 = 55 for
    // the overlong caption.
    EXPECT_EQ(char_count(money_line("Всего", 1234)), 48u);
    EXPECT_EQ(char_count(money_line(forty, 123456789)), 55u);
}

}  // namespace
}  // namespace zuna::receipt
