// Decoding of the receipt record: one table of fields per record, one generic walk.
#include "printer/receipt/receipt_data.hpp"

#include <array>
#include <type_traits>

namespace zuna::receipt {
namespace {

using json::Json;
using Error = std::string;
using Decoded = Status<Error>;

// This trait separates optional members from the rest. It decides both whether a field is required
// and whether the field's decoder first builds the inner value.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Each record type gets a specialisation that lists its fields. decode_value checks whether
// RecordFields<T>::fields exists to choose record decoding over scalar decoding.
template <class T>
struct RecordFields;  // specialised below for each record

template <class T>
Decoded decode_value(const Json& v, T& out);

// On success, moves the converter's value into out; on failure, moves its error into a failed
// Status and leaves out untouched.
template <class T>
Decoded from_result(Result<T, Error> r, T& out) {
    if (!r) return err(std::move(r).error());
    out = std::move(r).value();
    return {};
}

Decoded decode_scalar(const Json& v, std::string& out) {
    return from_result(json::to_string(v), out);
}
Decoded decode_scalar(const Json& v, std::int64_t& out) {
    return from_result(json::to_i64(v), out);
}
Decoded decode_scalar(const Json& v, double& out) {
    return from_result(json::to_f64(v), out);
}

// Decodes into a local vector and assigns it to out only after every element has succeeded, so a
// failing element leaves out as it was. Elements may themselves be records.
template <class T>
Decoded decode_scalar(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return err(json::invalid_type(v, "a sequence"));
    std::vector<T> items;
    items.reserve(v.size());
    for (const Json& element : v) {
        T item{};
        if (auto r = decode_value(element, item); !r) return r;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

// One field of a record: its key, whether it must be present, and how to decode it.
template <class R>
struct Field {
    const char* key;
    bool required;
    Decoded (*decode)(const Json&, R&);
};

// Decoder for one member, instantiated for each member pointer. For an optional member the inner
// type is decoded first and then assigned, so the optional becomes engaged only after success.
template <class R, class M, M R::*member>
Decoded decode_member(const Json& v, R& record) {
    if constexpr (IsOptional<M>::value) {
        typename M::value_type inner{};
        if (auto r = decode_value(v, inner); !r) return r;
        record.*member = std::move(inner);
        return {};
    } else {
        return decode_value(v, record.*member);
    }
}

// A field is required exactly when its member is not a std::optional. ZUNA_FIELD passes the
// member's own name as the key, so every key equals its member's name.
template <class R, class M, M R::*member>
constexpr Field<R> field(const char* key) {
    return {key, !IsOptional<M>::value, &decode_member<R, M, member>};
}
#define ZUNA_FIELD(R, name) field<R, decltype(R::name), &R::name>(#name)

template <>
struct RecordFields<ReceiptLine> {
    static constexpr const char* expecting = "struct ReceiptLine";
    static constexpr std::array<Field<ReceiptLine>, 5> fields{
        ZUNA_FIELD(ReceiptLine, description), ZUNA_FIELD(ReceiptLine, quantity),
        ZUNA_FIELD(ReceiptLine, unitPrice),   ZUNA_FIELD(ReceiptLine, vatRate),
        ZUNA_FIELD(ReceiptLine, lineTotal),
    };
};

template <>
struct RecordFields<VatSummaryEntry> {
    static constexpr const char* expecting = "struct VatSummaryEntry";
    static constexpr std::array<Field<VatSummaryEntry>, 4> fields{
        ZUNA_FIELD(VatSummaryEntry, rate),
        ZUNA_FIELD(VatSummaryEntry, base),
        ZUNA_FIELD(VatSummaryEntry, vat),
        ZUNA_FIELD(VatSummaryEntry, total),
    };
};

template <>
struct RecordFields<FiscalData> {
    static constexpr const char* expecting = "struct FiscalData";
    static constexpr std::array<Field<FiscalData>, 5> fields{
        ZUNA_FIELD(FiscalData, documentNumber),
        ZUNA_FIELD(FiscalData, cashRegisterNo),
        ZUNA_FIELD(FiscalData, signatureFormatted),
        ZUNA_FIELD(FiscalData, hashFormatted),
        ZUNA_FIELD(FiscalData, qrUrl),
    };
};

template <>
struct RecordFields<ReceiptData> {
    static constexpr const char* expecting = "struct ReceiptData";
    // Eighteen entries in the struct's declaration order; the array form of decoding reads values
    // in this order.
    static constexpr std::array<Field<ReceiptData>, 18> fields{
        ZUNA_FIELD(ReceiptData, companyName),    ZUNA_FIELD(ReceiptData, companyCode),
        ZUNA_FIELD(ReceiptData, vatCode),        ZUNA_FIELD(ReceiptData, companyAddress),
        ZUNA_FIELD(ReceiptData, receiptNumber),  ZUNA_FIELD(ReceiptData, date),
        ZUNA_FIELD(ReceiptData, buyerName),      ZUNA_FIELD(ReceiptData, lang),
        ZUNA_FIELD(ReceiptData, lines),          ZUNA_FIELD(ReceiptData, subtotal),
        ZUNA_FIELD(ReceiptData, vatTotal),       ZUNA_FIELD(ReceiptData, total),
        ZUNA_FIELD(ReceiptData, totalRounded),   ZUNA_FIELD(ReceiptData, roundingDiff),
        ZUNA_FIELD(ReceiptData, amountTendered), ZUNA_FIELD(ReceiptData, changeAmount),
        ZUNA_FIELD(ReceiptData, vatSummary),     ZUNA_FIELD(ReceiptData, fiscal),
    };
};
#undef ZUNA_FIELD

// A null optional field stays absent; anything else goes to the field's decoder.
template <class R>
Decoded decode_field(const Field<R>& f, const Json& v, R& record) {
    // Null is accepted without decoding only for optional fields; a null for a required field goes
    // to its decoder like any other value.
    if (!f.required && v.is_null()) return {};
    return f.decode(v, record);
}

template <class R>
Decoded decode_record(const Json& v, R& out) {
    const auto& fields = RecordFields<R>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    R record{};
    if (v.is_object()) {
        std::array<bool, n> present{};
        // Members come in ascending key order; the first value that does not fit is reported.
        for (const auto& [key, value] : v.items()) {
            for (std::size_t i = 0; i < n; ++i) {
                // Keys that match no field are skipped without error.
                if (key != fields[i].key) continue;
                if (auto r = decode_field(fields[i], value, record); !r) return r;
                present[i] = true;
                break;
            }
        }
        // Absent optional fields keep nullopt. Of the required fields that are missing, the first
        // one in table order is reported.
        for (std::size_t i = 0; i < n; ++i) {
            if (fields[i].required && !present[i]) {
                return err("missing field `" + std::string(fields[i].key) + "`");
            }
        }
    } else if (v.is_array()) {
        // In the array form, values are positional in table order. Up to n values are decoded
        // before the length is checked, so a bad value is reported first. E.g. 3 values for
        // ReceiptLine decode description, quantity and unitPrice, then fail with "invalid length
        // 3, expected struct ReceiptLine with 5 elements".
        const std::size_t count = std::min(v.size(), n);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto r = decode_field(fields[i], v[i], record); !r) return r;
        }
        if (v.size() != n) {
            return err("invalid length " + std::to_string(v.size()) + ", expected " +
                       RecordFields<R>::expecting + " with " + std::to_string(n) + " elements");
        }
    } else {
        return err(json::invalid_type(v, RecordFields<R>::expecting));
    }
    // out is written only after the whole record has decoded; any failure above leaves it
    // unchanged.
    out = std::move(record);
    return {};
}

template <class T>
Decoded decode_value(const Json& v, T& out) {
    // Types with a RecordFields specialisation are decoded as records. Everything else, including
    // vectors, goes to the decode_scalar overloads.
    if constexpr (requires { RecordFields<T>::fields; }) {
        return decode_record(v, out);
    } else {
        return decode_scalar(v, out);
    }
}

}  // namespace

Result<ReceiptData, std::string> decode_receipt(const json::Json& value) {
    ReceiptData data;
    // Error text from nested decoders passes through unchanged, so a failure inside a line item
    // reads the same as one at the top level.
    if (auto r = decode_value(value, data); !r) return err(std::move(r).error());
    return data;
}

}  // namespace zuna::receipt
