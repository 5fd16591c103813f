// Receipt captions in three languages, and the texts of money, quantities and VAT rates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuna::receipt {

// Characters per receipt line.
inline constexpr std::size_t kLineWidth = 48;

// The caption of `key` in `lang` ("lt", "en" or "ru"); empty for anything unknown.
std::string_view label(std::string_view key, std::string_view lang);

// Cents as a decimal with two digits after the point: 1234 -> 12.34, -5 -> -0.05. Exact for
// every 64-bit amount.
std::string amount_text(std::int64_t cents);
// Whole quantities without decimals (3), others with three (2.500).
std::string quantity_text(double quantity);
// Shortest decimal that reads back to the same rate, never in exponent form (21, 5.5).
std::string rate_text(double rate);

// Caption, colon, padding, amount and " EUR", padded to 48 characters when it fits.
std::string money_line(std::string_view caption, std::int64_t cents);
// The same with "+" before a positive amount.
std::string money_line_signed(std::string_view caption, std::int64_t cents);

// Number of Unicode characters in UTF-8 text.
std::size_t char_count(std::string_view utf8);

}  // namespace zuna::receipt
