// zuna-printer: the printer library from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "usb_commands.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const int status = zuna::tool::run_usb_command(args); status >= 0) return status;
    std::cerr << "usage: zuna-printer list | detect VID:PID | print FILE.json --printer VID:PID |"
                 " test-page --company NAME --printer VID:PID | watch\n";
    return 2;
}
