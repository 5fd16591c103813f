// Renders an ESC/POS byte stream as the receipt a printer would print.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zuna::preview {

// Paper width in dots of an 80 mm printer.
inline constexpr int kPaperWidth = 576;

// Draws what a printer prints for `bytes` and writes it as a PNG file.
Status<std::string> render_png(std::string_view bytes, const std::string& png_path);

}  // namespace zuna::preview
