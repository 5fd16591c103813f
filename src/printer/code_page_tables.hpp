// Byte-to-character tables of the code pages the printer code knows (upper half only).
#pragma once

#include <array>

namespace zuna::printer::tables {

// Index i is byte 0x80 + i; 0 marks a position the page leaves undefined.
extern const std::array<char32_t, 128> kWindows1257Upper;
extern const std::array<char32_t, 128> kWindows1251Upper;
// The printer's power-on page (PC437), used only to show what an unselected page prints.
extern const std::array<char32_t, 128> kPc437Upper;

}  // namespace zuna::printer::tables
