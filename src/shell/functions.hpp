// The names of the shell's built-in page functions, for permission grants and the check.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zuna::shell {

// Grantable groups of built-in functions, each a list of full call names such as
// "plugin:window|inner_size". `offered` are the ones this shell answers; the others are
// known (so that grants and refusals can name them) but answer "not found".
struct FunctionGroup {
    std::string_view name;
    std::vector<std::string_view> functions;
};

// Every built-in function name, grouped as grants name them.
const std::vector<FunctionGroup>& function_groups();
// Known functions that no grant of this program gives (setters, hiding, data stores...).
const std::vector<std::string_view>& ungranted_functions();
// The functions this shell implements.
const std::set<std::string, std::less<>>& offered_functions();

}  // namespace zuna::shell
