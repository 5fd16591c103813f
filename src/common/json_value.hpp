// JSON reading for page data: parsing that keeps oversized integers recognisable, the
// descriptions of values in error texts, and the scalar decoders shared by every record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace zuna::json {

using Json = nlohmann::json;

struct ParseOptions {
    // A key given twice in one object is an error (otherwise the last value wins).
    bool reject_duplicate_keys = false;
};

// Parses JSON text. An integer literal beyond the 64-bit range is kept as an integer (not
// rounded into a float) so that decoders can report it as an out-of-range value.
Result<Json, std::string> parse(std::string_view text, ParseOptions options = {});

// True for an integer literal that did not fit 64 bits; big_integer_text gives its digits.
bool is_big_integer(const Json& value);
std::string big_integer_text(const Json& value);

// How an error text names a value that was sent: null, boolean `true`, integer `5`,
// floating point `12.5`, string "x", sequence, map.
std::string describe(const Json& value);
// The float notation used in those texts (shortest round trip; 1000.0, 1e20, 0.001).
std::string float_text(double value);

// "invalid type: <found>, expected <expected>" and "invalid value: ..." texts.
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

Result<std::int64_t, std::string> to_i64(const Json& value);
Result<std::uint16_t, std::string> to_u16(const Json& value);
Result<double, std::string> to_f64(const Json& value);
Result<std::string, std::string> to_string(const Json& value);

}  // namespace zuna::json
