// The receipt record a page sends with print_receipt, and its decoding from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/json_value.hpp"

namespace zuna::receipt {

// Money is in whole euro cents throughout.
struct ReceiptLine {
    std::string description;
    double quantity = 0;
    std::int64_t unitPrice = 0;
    double vatRate = 0;
    std::int64_t lineTotal = 0;
};

struct VatSummaryEntry {
    double rate = 0;
    std::int64_t base = 0;
    std::int64_t vat = 0;
    std::int64_t total = 0;
};

struct FiscalData {
    std::optional<std::int64_t> documentNumber;
    std::optional<std::string> cashRegisterNo;
    std::optional<std::string> signatureFormatted;
    std::optional<std::string> hashFormatted;
    std::optional<std::string> qrUrl;
};

struct ReceiptData {
    std::string companyName;
    std::optional<std::string> companyCode;
    std::optional<std::string> vatCode;
    std::optional<std::string> companyAddress;
    std::string receiptNumber;
    std::string date;
    std::optional<std::string> buyerName;
    std::string lang;
    std::vector<ReceiptLine> lines;
    std::int64_t subtotal = 0;
    std::int64_t vatTotal = 0;
    std::int64_t total = 0;
    std::int64_t totalRounded = 0;
    std::int64_t roundingDiff = 0;
    std::optional<std::int64_t> amountTendered;
    std::optional<std::int64_t> changeAmount;
    std::vector<VatSummaryEntry> vatSummary;
    std::optional<FiscalData> fiscal;
};

// Decodes a record given as an object (keys examined in sorted order, a wrong value reported
// before a missing key) or as an array of its values in declaration order. The error is the
// text shown to the page, such as: missing field `companyName`.
Result<ReceiptData, std::string> decode_receipt(const json::Json& value);

}  // namespace zuna::receipt
