// The page commands: names, argument decoding and answers; the bodies are plugged in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "printer/receipt/receipt_data.hpp"
#include "shell/shell.hpp"

namespace zuna::app {

// The four command bodies. Discovery never fails; the prints answer the page's error text.
struct CommandBodies {
    // Records come back with their keys in the documented order.
    std::function<nlohmann::ordered_json()> list_usb_printers;
    std::function<nlohmann::ordered_json(std::uint16_t vendorId, std::uint16_t productId)>
        detect_printer;
    std::function<Status<std::string>(const receipt::ReceiptData& data, std::uint16_t vendorId,
                                      std::uint16_t productId)>
        print_receipt;
    std::function<Status<std::string>(std::uint16_t vendorId, std::uint16_t productId,
                                      const std::string& companyName)>
        print_test_page;
};

inline constexpr std::string_view kCommandNames[] = {"list_usb_printers", "detect_printer",
                                                     "print_receipt", "print_test_page"};

// Answers the call and returns true when its name is one of the four commands; otherwise
// leaves it unanswered and returns false.
bool route(shell::Call& call, const CommandBodies& bodies);

// The member `key` of the payload, or the argument error text of command `command`.
Result<nlohmann::json, std::string> argument(const shell::Payload& payload,
                                             std::string_view command, std::string_view key);

}  // namespace zuna::app
