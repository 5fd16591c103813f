// Routing by exact name, argument decoding in the documented order, one answer per call.
#include "main/router.hpp"

#include "common/json_value.hpp"

namespace zuna::app {
namespace {

using Json = nlohmann::json;

// Every argument failure goes through this one text: "invalid args `key` for command `command`:
// reason".
std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// Decodes one argument with `decode`, a function from the JSON value to Result<T, reason>.
template <class Decode>
auto decode_arg(const shell::Payload& payload, std::string_view command, std::string_view key,
                Decode decode) -> decltype(decode(std::declval<const Json&>())) {
    auto value = argument(payload, command, key);
    if (!value) return err(std::move(value).error());
    auto decoded = decode(*value);
    if (!decoded) return err(args_error(key, command, decoded.error()));
    return decoded;
}

struct UsbIds {
    std::uint16_t vendorId;
    std::uint16_t productId;
};

// The printer's ids, vendorId first.
Result<UsbIds, std::string> decode_ids(const shell::Payload& payload, std::string_view command) {
    // vendorId is decoded first, so a payload missing both ids reports only vendorId.
    const auto vendor = decode_arg(payload, command, "vendorId", zuna::json::to_u16);
    if (!vendor) return err(vendor.error());
    const auto product = decode_arg(payload, command, "productId", zuna::json::to_u16);
    if (!product) return err(product.error());
    return UsbIds{*vendor, *product};
}

// A successful print resolves with JSON null. A failure rejects with the body's error text as it
// is.
void answer(shell::Call& call, const Status<std::string>& status) {
    if (status) {
        call.reply.resolve(nullptr);
    } else {
        call.reply.reject(status.error());
    }
}

}  // namespace

Result<Json, std::string> argument(const shell::Payload& payload, std::string_view command,
                                   std::string_view key) {
    // A bytes payload has no keys, so every command called with one fails on its first argument.
    const auto* value = std::get_if<Json>(&payload);
    if (!value) {
        return err(args_error(key, command,
                              "command " + std::string(command) + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
    }
    // A JSON value that is not an object is reported as "missing required key", the same as an
    // object without the key.
    if (value->is_object()) {
        if (const auto it = value->find(key); it != value->end()) return *it;
    }
    return err(args_error(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
}

// Names match exactly and are tried in a fixed order. Every matching branch answers the call
// exactly once, either resolve or reject, before it returns true.
bool route(shell::Call& call, const CommandBodies& bodies) {
    const std::string& name = call.name;
    if (name == "list_usb_printers") {
        call.reply.resolve(bodies.list_usb_printers());
        return true;
    }
    if (name == "detect_printer") {
        const auto ids = decode_ids(call.payload, name);
        // The comma expression rejects first and then returns true, because a rejected call still
        // counts as answered.
        if (!ids) return call.reply.reject(ids.error()), true;
        call.reply.resolve(bodies.detect_printer(ids->vendorId, ids->productId));
        return true;
    }
    if (name == "print_receipt") {
        // For print_receipt, "data" is decoded before the ids. For print_test_page, the ids come
        // before "companyName". This order decides which error is reported when several arguments
        // are bad.
        auto data = decode_arg(call.payload, name, "data", receipt::decode_receipt);
        if (!data) return call.reply.reject(data.error()), true;
        const auto ids = decode_ids(call.payload, name);
        if (!ids) return call.reply.reject(ids.error()), true;
        answer(call, bodies.print_receipt(*data, ids->vendorId, ids->productId));
        return true;
    }
    if (name == "print_test_page") {
        const auto ids = decode_ids(call.payload, name);
        if (!ids) return call.reply.reject(ids.error()), true;
        const auto company = decode_arg(call.payload, name, "companyName", zuna::json::to_string);
        if (!company) return call.reply.reject(company.error()), true;
        answer(call, bodies.print_test_page(ids->vendorId, ids->productId, *company));
        return true;
    }
    // An unknown name is left unanswered, so another handler can still take the call.
    return false;
}

}  // namespace zuna::app
