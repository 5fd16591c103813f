// The zuna-printer commands that talk to USB printers: list, detect, print, test-page, watch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuna::tool {

// Runs the command named by args[0] (the arguments after the program name) and answers its
// exit status: 0 done, 1 failed (the error text on stderr), 2 usage error. Answers -1 when
// args[0] is not one of these commands.
int run_usb_command(const std::vector<std::string>& args);

// "0416:5011" (hexadecimal, as lsusb shows it) as vendor and product id.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_usb_id(const std::string& text);

}  // namespace zuna::tool
