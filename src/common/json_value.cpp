// JSON parsing with big-integer markers, value descriptions and scalar decoders.
#include "common/json_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zuna::json {
namespace {

// Subtype of the binary value that stands for an integer literal wider than 64 bits. Binary
// values never come out of JSON text otherwise.
constexpr std::uint64_t kBigIntegerSubtype = 0x4249;

// Builds the document like nlohmann's own DOM parser, except for oversized integers.
class DomBuilder {
  public:
    // A SAX handler: stack_ holds the objects and arrays still open, innermost last, and key_ the
    // slot made by the last key in the innermost object. The stored pointers stay valid because a
    // container on the stack gains children only while it is innermost, and object slots do not
    // move when other keys are added.
    DomBuilder(Json& root, ParseOptions options) : root_(root), options_(options) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    // nlohmann reports an integer literal too large for 64 bits through this float callback, so a
    // literal with no '.', 'e' or 'E', e.g. 18446744073709551616, is stored as its digit text in a
    // binary tagged kBigIntegerSubtype. A literal that overflows a double, such as 1e400, is
    // refused first, integer or not.
    bool number_float(Json::number_float_t v, const Json::string_t& literal) {
        if (!std::isfinite(v)) {
            error_ = "number out of range: " + literal;
            return false;
        }
        if (literal.find_first_of(".eE") == std::string::npos) {
            return put(Json::binary(std::vector<std::uint8_t>(literal.begin(), literal.end()),
                                    kBigIntegerSubtype));
        }
        return put(Json(v));
    }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        Json* p = place(Json::object());
        stack_.push_back(p);
        return true;
    }
    // object[k] inserts a null slot, or returns the existing one for a repeated key, and the value
    // that follows is written through key_.
    bool key(Json::string_t& k) {
        Json& object = *stack_.back();
        if (options_.reject_duplicate_keys && object.contains(k)) {
            error_ = "duplicate field `" + k + "`";
            return false;
        }
        key_ = &object[k];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Json* p = place(Json::array());
        stack_.push_back(p);
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // Puts v where the parser is: as the whole document when nothing is open, appended to an open
    // array, or else into the slot from the last key; it returns the new value's address for
    // start_object and start_array to push.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *key_ = std::move(v);  // a repeated key: the last value wins
        return key_;
    }
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }

    Json& root_;
    ParseOptions options_;
    std::vector<Json*> stack_;
    Json* key_ = nullptr;
    std::string error_;
};

void append_escaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

}  // namespace

// sax_parse returns false both on a syntax error, reported through parse_error, and when a
// callback refuses a value, so builder.error() holds the message in either case.
Result<Json, std::string> parse(std::string_view text, ParseOptions options) {
    Json root;
    DomBuilder builder(root, options);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return err(builder.error());
    return root;
}

bool is_big_integer(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kBigIntegerSubtype;
}

std::string big_integer_text(const Json& value) {
    const auto& b = value.get_binary();
    return std::string(b.begin(), b.end());
}

// Splits the shortest scientific form into digits and a decimal exponent, then places the point:
// 12.5 is 1.25e+01, so digits 125, e = -1 and k = 2, giving 12.5; 1000 gives digits 1, e = 3, k =
// 4 and 1000.0; 0.001 gives k = -2 and 0.001; 1e20 has k = 21 > 16 and stays 1e20.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t epos = sci.find('e');
    std::string digits(sci.substr(0, epos));
    if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
    const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    const int len = static_cast<int>(digits.size());
    const int e = exp10 - (len - 1);  // value = digits * 10^e
    const int k = e + len;            // position of the decimal point
    // signbit keeps the sign of -0.0, which prints as -0.0 because to_chars gives 0e+00 for its
    // absolute value.
    std::string out = std::signbit(value) ? "-" : "";
    if (e >= 0 && k <= 16) {
        out += digits + std::string(static_cast<std::size_t>(e), '0') + ".0";
    } else if (k > 0 && k <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(k)) + "." +
               digits.substr(static_cast<std::size_t>(k));
    } else if (k > -5 && k <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
    } else if (len == 1) {
        out += digits + "e" + std::to_string(k - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(k - 1);
    }
    return out;
}

// A big integer is described as an integer with its digits, so its errors read like those for any
// other integer.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string: {
            std::string out = "string \"";
            append_escaped(out, value.get_ref<const std::string&>());
            return out + "\"";
        }
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            if (is_big_integer(value)) return "integer `" + big_integer_text(value) + "`";
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

Result<std::int64_t, std::string> to_i64(const Json& value) {
    // nlohmann counts unsigned values as is_number_integer too, hence the exclusion here; they
    // take the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Non-negative literals parse as unsigned, so 9223372036854775808 (INT64_MAX + 1) fails
        // here as an invalid value, not an invalid type.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return err(invalid_value(value, "i64"));
    }
    if (is_big_integer(value)) return err(invalid_value(value, "i64"));
    return err(invalid_type(value, "i64"));
}

Result<std::uint16_t, std::string> to_u16(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= 0xFFFF) return static_cast<std::uint16_t>(u);
        return err(invalid_value(value, "u16"));
    }
    // Negative integers such as -1 are refused as invalid values; floats, even 5.0, fall through
    // to invalid type.
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i >= 0 && i <= 0xFFFF) return static_cast<std::uint16_t>(i);
        return err(invalid_value(value, "u16"));
    }
    if (is_big_integer(value)) return err(invalid_value(value, "u16"));
    return err(invalid_type(value, "u16"));
}

Result<double, std::string> to_f64(const Json& value) {
    if (value.is_number()) return value.get<double>();
    // Unlike the integer decoders, this accepts a big integer, converted from its digit text with
    // strtod, so 2^64 becomes about 1.8446744073709552e19.
    if (is_big_integer(value)) return std::strtod(big_integer_text(value).c_str(), nullptr);
    return err(invalid_type(value, "f64"));
}

Result<std::string, std::string> to_string(const Json& value) {
    // Only JSON strings are accepted; a number is an invalid type and is not turned into text.
    if (value.is_string()) return value.get<std::string>();
    return err(invalid_type(value, "a string"));
}

}  // namespace zuna::json
