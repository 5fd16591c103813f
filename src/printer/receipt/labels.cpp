// The label dictionary and the number texts of a receipt.
#include "printer/receipt/labels.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace zuna::receipt {
namespace {

struct Label {
    std::string_view key, lt, en, ru;
};

// Lookup is linear and stops at the first entry whose key matches.
constexpr std::array<Label, 16> kLabels{{
    {"receiptTitle", "KASOS ČEKIS", "CASH RECEIPT", "КАССОВЫЙ ЧЕК"},
    {"number", "Nr.", "No.", "№"},
    {"date", "Data", "Date", "Дата"},
    {"buyer", "Pirkėjas", "Buyer", "Покупатель"},
    {"subtotal", "Suma be PVM", "Subtotal excl. VAT", "Сумма без НДС"},
    {"vatTotal", "PVM", "VAT", "НДС"},
    {"total", "Iš viso", "Total", "Всего"},
    {"rounding", "Apvalinimas", "Rounding", "Округление"},
    {"amountToPay", "Mokėti", "To pay", "К оплате"},
    {"amountTendered", "Gauta", "Tendered", "Получено"},
    {"change", "Grąža", "Change", "Сдача"},
    {"fiscalVerify", "KVITO PATIKRINIMUI VMI", "RECEIPT VERIFICATION VMI", "ПРОВЕРКА ЧЕКА VMI"},
    {"fiscalReceiptNo", "Kvito numeris", "Receipt number", "Номер чека"},
    {"fiscalCashRegNo", "Kasos aparato nr.", "Cash register no.", "Номер кассы"},
    {"fiscalSignature", "Kvito parašas", "Receipt signature", "Подпись чека"},
    {"fiscalCode", "Kvito kodas", "Receipt code", "Код чека"},
}};

std::string money_line_impl(std::string_view caption, std::int64_t cents, bool plus) {
    std::string left(caption);
    left += ':';
    // Only positive amounts get "+". Zero gets no sign, and negatives take "-" from amount_text.
    std::string right = (plus && cents > 0 ? "+" : "") + amount_text(cents) + " EUR";
    const std::size_t used = char_count(left) + char_count(right);
    // Padding uses character counts, not bytes, so Cyrillic or Lithuanian captions line up. When
    // the two parts reach or exceed kLineWidth, they are joined with no space between them.
    if (used < kLineWidth) left.append(kLineWidth - used, ' ');
    return left + right;
}

}  // namespace

std::string_view label(std::string_view key, std::string_view lang) {
    // Any language that is not two letters, or a two-letter language other than lt, en or ru,
    // yields an empty view.
    if (lang.size() != 2) return {};
    for (const Label& l : kLabels) {
        if (l.key != key) continue;
        if (lang == "lt") return l.lt;
        if (lang == "en") return l.en;
        if (lang == "ru") return l.ru;
        return {};
    }
    return {};
}

std::string amount_text(std::int64_t cents) {
    // Magnitude as unsigned so that the most negative amount has one too.
    const std::uint64_t magnitude =
        cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    const std::uint64_t rest = magnitude % 100;
    std::string out = cents < 0 ? "-" : "";
    out += std::to_string(magnitude / 100);
    out += '.';
    out += static_cast<char>('0' + rest / 10);
    out += static_cast<char>('0' + rest % 10);
    return out;
}

std::string quantity_text(double quantity) {
    // Truncation toward zero, saturating at the 64-bit limits (NaN gives 0).
    std::int64_t whole = 0;
    // NaN never compares equal to itself, so it falls through to to_chars. Infinities saturate,
    // fail the equality check, and take the same path.
    if (std::isnan(quantity)) {
        whole = 0;
    } else if (quantity >= 9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (quantity <= -9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(quantity);
    }
    // Whole quantities print without decimals, so 2.0 gives "2". Others get exactly three
    // decimals, so 1.5 gives "1.500".
    if (static_cast<double>(whole) == quantity) return std::to_string(whole);
    // 400 bytes hold the fixed form of any finite double, including the 309 integer digits of the
    // largest one.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, quantity, std::chars_format::fixed, 3);
    return std::string(buf, res.ptr);
}

std::string rate_text(double rate) {
    char buf[400];
    // Without a precision, to_chars writes the shortest fixed form that reads back as the same
    // value.
    auto res = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string money_line(std::string_view caption, std::int64_t cents) {
    return money_line_impl(caption, cents, false);
}

std::string money_line_signed(std::string_view caption, std::int64_t cents) {
    return money_line_impl(caption, cents, true);
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    // Only UTF-8 continuation bytes (10xxxxxx) are skipped, so each remaining byte starts one
    // character. "Всего" is 10 bytes and counts as 5.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace zuna::receipt
