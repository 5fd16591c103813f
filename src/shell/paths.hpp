// The path functions offered to pages: pure text operations on POSIX paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuna::shell::paths {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Like join, but starts over at every absolute part and is made absolute against `cwd`.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The extension without its dot, or "" when there is none.
std::string extname(std::string_view path);
// The last component, without `ext` when it ends with it.
std::string basename(std::string_view path, std::string_view ext = {});
bool is_absolute(std::string_view path);

}  // namespace zuna::shell::paths
