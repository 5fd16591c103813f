// The worked example receipt (a loaf of bread, paid in cash), as a record and as page JSON.
#pragma once

#include "printer/receipt/receipt_data.hpp"

namespace zuna::test {

// Holds one receipt twice, as page JSON and as a ReceiptData record with the same values field for
// field. Its figures agree with each other: two loaves at 150 make a line total of 300; at 21%
// VAT, 300 splits into a base of 248 and VAT of 52 (248 × 0.21 ≈ 52); 500 tendered against a total
// of 300 leaves 200 in change.
inline const char* kWorkedReceiptJson = R"({
  "companyName": "Shop", "companyCode": "123456789", "vatCode": "LT123456789",
  "receiptNumber": "17", "date": "2024-01-05 10:00", "lang": "en",
  "lines": [{"description": "Bread", "quantity": 2, "unitPrice": 150, "vatRate": 21,
             "lineTotal": 300}],
  "subtotal": 248, "vatTotal": 52, "total": 300, "totalRounded": 300, "roundingDiff": 0,
  "amountTendered": 500, "changeAmount": 200,
  "vatSummary": [{"rate": 21, "base": 248, "vat": 52, "total": 300}]
})";

inline receipt::ReceiptData worked_receipt() {
    receipt::ReceiptData d;
    d.companyName = "Shop";
    d.companyCode = "123456789";
    d.vatCode = "LT123456789";
    d.receiptNumber = "17";
    d.date = "2024-01-05 10:00";
    d.lang = "en";
    // The values are those of the JSON line, in the same order: description, quantity, unit price,
    // VAT rate and line total.
    d.lines = {{"Bread", 2, 150, 21, 300}};
    d.subtotal = 248;
    d.vatTotal = 52;
    d.total = 300;
    d.totalRounded = 300;
    d.roundingDiff = 0;
    d.amountTendered = 500;
    d.changeAmount = 200;
    d.vatSummary = {{21, 248, 52, 300}};
    return d;
}

}  // namespace zuna::test
