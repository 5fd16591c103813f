// Decoding of the receipt record: accepted forms, error texts and their precedence.
#include "printer/receipt/receipt_data.hpp"

#include <gtest/gtest.h>

namespace zuna::receipt {
namespace {

using json::Json;

// A parse failure is flagged and an empty Json is returned, so the table runs on and reports each
// case.
Json parsed(std::string_view text) {
    auto r = json::parse(text);
    EXPECT_TRUE(r) << text;
    return r ? std::move(r).value() : Json();
}

// The eleven required keys and nothing else.
const char* kMinimal = R"({
  "companyName": "Shop", "receiptNumber": "17", "date": "2024-01-05 10:00", "lang": "en",
  "lines": [], "subtotal": 0, "vatTotal": 0, "total": 0, "totalRounded": 0,
  "roundingDiff": 0, "vatSummary": []
})";

// A complete line record in object form; ValuesAreKeptExactly also wraps it in an array.
const char* kLine = R"({"description": "Bread", "quantity": 2, "unitPrice": 150, "vatRate": 21,
  "lineTotal": 300})";

struct Edit {
    std::string key;
    const char* value;  // JSON text; nullptr removes the key
};

struct Case {
    const char* name;
    std::vector<Edit> edits;
    const char* error;  // nullptr: decodes
};

// Edits start from kMinimal and apply in order. Each value text is parsed and stored under its
// key, or the key is erased when the value is nullptr.
Json edited(const std::vector<Edit>& edits) {
    Json record = parsed(kMinimal);
    for (const Edit& e : edits) {
        if (e.value) {
            record[e.key] = parsed(e.value);
        } else {
            record.erase(e.key);
        }
    }
    return record;
}

TEST(ReceiptDecoding, AcceptsAndRejectsAsThePageExpects) {
    const std::string line = kLine;
    // The table fixes several rules. Missing keys are reported in declaration order (companyName
    // before date), but a wrongly typed value wins over a missing key, and date is reported before
    // total. i64 fields reject any float text, including 1250.0 and 1e3 (reported as `1000.0`).
    // Out-of-range integers are quoted in full. f64 fields accept integers. Lines, VAT rows and
    // fiscal data also accept array form with exactly 5, 4 and 5 elements, and an element's type
    // is checked before the length.
    const Case cases[] = {
        {"only the required keys", {}, nullptr},
        {"nulls for optional fields",
         {{"fiscal", "null"}, {"buyerName", "null"}, {"amountTendered", "null"}},
         nullptr},
        {"unknown keys are ignored", {{"extra", "[1,{}]"}, {"CompanyName", "5"}}, nullptr},
        {"integer quantity and rate",
         {{"lines",
           "[{\"description\":\"x\",\"quantity\":2,"
           "\"unitPrice\":1,\"vatRate\":21,\"lineTotal\":2}]"}},
         nullptr},
        {"fractional quantity",
         {{"lines",
           "[{\"description\":\"x\",\"quantity\":0.5,"
           "\"unitPrice\":1,\"vatRate\":5.5,\"lineTotal\":2}]"}},
         nullptr},
        {"empty fiscal block", {{"fiscal", "{}"}}, nullptr},
        {"unknown language", {{"lang", "\"de\""}}, nullptr},
        {"extreme amounts",
         {{"subtotal", "-9223372036854775808"}, {"total", "9223372036854775807"}},
         nullptr},
        {"missing companyName", {{"companyName", nullptr}}, "missing field `companyName`"},
        {"missing date and companyName: first in declaration order",
         {{"date", nullptr}, {"companyName", nullptr}},
         "missing field `companyName`"},
        {"missing vatSummary", {{"vatSummary", nullptr}}, "missing field `vatSummary`"},
        {"fractional subtotal",
         {{"subtotal", "12.5"}},
         "invalid type: floating point `12.5`, expected i64"},
        {"subtotal written with a fraction",
         {{"subtotal", "1250.0"}},
         "invalid type: floating point `1250.0`, expected i64"},
        {"subtotal in exponent form",
         {{"subtotal", "1e3"}},
         "invalid type: floating point `1000.0`, expected i64"},
        {"subtotal beyond 64 bits",
         {{"subtotal", "9223372036854775808"}},
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"subtotal far beyond 64 bits",
         {{"subtotal", "-123456789012345678901234"}},
         "invalid value: integer `-123456789012345678901234`, expected i64"},
        {"receiptNumber as number",
         {{"receiptNumber", "17"}},
         "invalid type: integer `17`, expected a string"},
        {"null for a required field",
         {{"companyName", "null"}},
         "invalid type: null, expected a string"},
        {"wrong value wins over missing key",
         {{"companyName", nullptr}, {"total", "\"12\""}},
         "invalid type: string \"12\", expected i64"},
        {"first wrong value in key order",
         {{"companyName", nullptr}, {"total", "\"12\""}, {"date", "5"}},
         "invalid type: integer `5`, expected a string"},
        {"lines not an array", {{"lines", "{}"}}, "invalid type: map, expected a sequence"},
        {"line not a record",
         {{"lines", "[5]"}},
         "invalid type: integer `5`, expected struct ReceiptLine"},
        {"line missing a key",
         {{"lines", "[{\"description\":\"x\",\"quantity\":1,\"unitPrice\":1,\"vatRate\":1}]"}},
         "missing field `lineTotal`"},
        {"line array form", {{"lines", "[[\"x\", 1, 2, 21, 2]]"}}, nullptr},
        {"line array form too short",
         {{"lines", "[[\"x\", 1, 2]]"}},
         "invalid length 3, expected struct ReceiptLine with 5 elements"},
        {"line array form too long",
         {{"lines", "[[\"x\", 1, 2, 21, 2, 0]]"}},
         "invalid length 6, expected struct ReceiptLine with 5 elements"},
        {"line array form: wrong element before the length",
         {{"lines", "[[1, 1, 2]]"}},
         "invalid type: integer `1`, expected a string"},
        {"vat row as string",
         {{"vatSummary", "[\"21\"]"}},
         "invalid type: string \"21\", expected struct VatSummaryEntry"},
        {"vat row array form too short",
         {{"vatSummary", "[[21, 1, 2]]"}},
         "invalid length 3, expected struct VatSummaryEntry with 4 elements"},
        {"fiscal as number",
         {{"fiscal", "1"}},
         "invalid type: integer `1`, expected struct FiscalData"},
        {"fiscal document number as float",
         {{"fiscal", "{\"documentNumber\": 1.5}"}},
         "invalid type: floating point `1.5`, expected i64"},
        {"fiscal array form", {{"fiscal", "[1, null, null, null, \"https://q\"]"}}, nullptr},
        {"fiscal array form too short",
         {{"fiscal", "[]"}},
         "invalid length 0, expected struct FiscalData with 5 elements"},
        {"optional text of the wrong type",
         {{"buyerName", "false"}},
         "invalid type: boolean `false`, expected a string"},
        {"quantity as string",
         {{"lines",
           "[{\"description\":\"x\",\"quantity\":\"1\","
           "\"unitPrice\":1,\"vatRate\":1,\"lineTotal\":1}]"}},
         "invalid type: string \"1\", expected f64"},
    };
    for (const Case& c : cases) {
        auto r = decode_receipt(edited(c.edits));
        // When an error is expected the text must match exactly; otherwise decoding must succeed,
        // and its error is shown if it does not.
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
        }
    }
}

TEST(ReceiptDecoding, TopLevelShapes) {
    // Strings and null are rejected as not a record. An empty object fails on its first required
    // key, and an empty array fails on its length against the 18 fields.
    EXPECT_EQ(decode_receipt(parsed("\"x\"")).error(),
              "invalid type: string \"x\", expected struct ReceiptData");
    EXPECT_EQ(decode_receipt(parsed("null")).error(),
              "invalid type: null, expected struct ReceiptData");
    EXPECT_EQ(decode_receipt(parsed("{}")).error(), "missing field `companyName`");
    EXPECT_EQ(decode_receipt(parsed("[]")).error(),
              "invalid length 0, expected struct ReceiptData with 18 elements");
}

TEST(ReceiptDecoding, ArrayFormHoldsTheValuesInDeclarationOrder) {
    // Array form lists all 18 fields in declaration order, with null for absent optionals. An
    // empty object for fiscal yields a present FiscalData whose fields are all absent.
    auto r = decode_receipt(parsed(R"(["Shop", "1", null, null, "17", "d", null, "ru",
        [["Bread", 2, 150, 21, 300]], 248, 52, 300, 300, 0, 500, null, [[21, 248, 52, 300]], {}])"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->companyName, "Shop");
    EXPECT_EQ(r->companyCode, "1");
    EXPECT_FALSE(r->vatCode);
    EXPECT_EQ(r->lang, "ru");
    ASSERT_EQ(r->lines.size(), 1u);
    EXPECT_EQ(r->lines[0].unitPrice, 150);
    EXPECT_EQ(r->amountTendered, 500);
    EXPECT_FALSE(r->changeAmount);
    EXPECT_EQ(r->vatSummary.at(0).vat, 52);
    ASSERT_TRUE(r->fiscal);
    EXPECT_FALSE(r->fiscal->qrUrl);
}

TEST(ReceiptDecoding, ValuesAreKeptExactly) {
    Json record = edited({{"companyName", "\"  Ž shop \\u0000 \""},
                          {"lines", (std::string("[") + kLine + "]").c_str()},
                          {"vatCode", "\"LT1\""},
                          {"fiscal", R"({"documentNumber": -4, "qrUrl": ""})"}});
    auto r = decode_receipt(record);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->companyName, std::string("  Ž shop \0 ", sizeof("  Ž shop \0 ") - 1));
    EXPECT_EQ(r->vatCode, "LT1");
    EXPECT_FALSE(r->companyCode);
    EXPECT_EQ(r->lines.at(0).quantity, 2.0);
    EXPECT_EQ(r->lines.at(0).vatRate, 21.0);
    EXPECT_EQ(r->lines.at(0).lineTotal, 300);
    EXPECT_EQ(r->fiscal->documentNumber, -4);
    EXPECT_EQ(r->fiscal->qrUrl, "");
    EXPECT_FALSE(r->fiscal->hashFormatted);
}

}  // namespace
}  // namespace zuna::receipt
