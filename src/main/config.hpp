// The compiled-in configuration: identity, local content, icon, grants and opener scope.
#pragma once

#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace zuna::app {

inline constexpr const char* kProductName = "ZUNA Virmena";
inline constexpr const char* kVersion = "0.2.0";

// The service base address and the application identifier this build was made with.
const char* remote_url();
const char* app_identifier();

Result<shell::Config, std::string> build_config();

// The page integration script, run in every top-level page of the main window.
std::string page_script();

}  // namespace zuna::app
