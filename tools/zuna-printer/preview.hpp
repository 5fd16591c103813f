// Renders an ESC/POS byte stream as the receipt a printer would print.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zuna::preview {

// Paper width in dots of an 80 mm printer.
inline constexpr int kPaperWidth = 576;
// Font A: one character cell at 1x1 size, in dots.
inline constexpr int kCellWidth = 12;
inline constexpr int kCellHeight = 24;
// A 1x1 text line with the default line spacing, and the feed of an empty line.
inline constexpr int kLinePitch = 30;
// Blank paper above and below the printed part of the image.
inline constexpr int kMarginY = 16;
// Paper a cut takes: the dashed line sits in the middle of it.
inline constexpr int kCutSpace = 16;
// The tallest image cairo can make; longer streams are refused.
inline constexpr int kMaxImageHeight = 32767;

// One printed character. x and y are the top-left corner of its cell in dots from the left
// paper edge and from the first printed row; width and height are the magnification. ch is 0
// where the selected code page has no character for the byte.
struct Cell {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
    bool bold = false;
    char32_t ch = 0;
};

// One printed QR symbol: its top-left corner, dots per module and the modules row by row.
struct Symbol {
    int x = 0;
    int y = 0;
    int module_size = 0;
    int modules = 0;
    std::vector<bool> dark;
};

// Everything a stream puts on paper, in the order it comes out of the printer.
struct Page {
    std::vector<Cell> cells;
    std::vector<Symbol> symbols;
    // y of each cut line.
    std::vector<int> cuts;
    // Paper fed in total, in dots.
    int height = 0;
};

// Interprets the stream as the printer does. Text still in the line buffer at the end is not
// printed, as on the printer. Fails only when the paper would be too long for an image.
Result<Page, std::string> lay_out(std::string_view bytes);

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Draws the stream on a white RGB24 image kPaperWidth dots wide with kMarginY above and below.
Result<Surface, std::string> render(std::string_view bytes);

// Draws what a printer prints for `bytes` and writes it as a PNG file.
Status<std::string> render_png(std::string_view bytes, const std::string& png_path);

// Frees the font caches cairo and fontconfig keep for the whole process, so that a leak checker
// at exit sees only real leaks. Call it once at the end, when no rendering can happen any more.
void release_font_caches();

}  // namespace zuna::preview
