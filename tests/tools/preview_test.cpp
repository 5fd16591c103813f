// Tests of the receipt preview: what the ESC/POS interpreter lays out and what ends up in pixels.
#include "preview.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "printer/escpos.hpp"
#include "printer/receipt/layout.hpp"
#include "support/recording_connection.hpp"

namespace zuna::preview {
namespace {

// Frees the process-wide font caches after the last test, so LeakSanitizer reports only leaks.
class FontCaches : public testing::Environment {
  public:
    // Runs once, after every test of the binary has finished.
    void TearDown() override { release_font_caches(); }
};
// Keeping the result in a namespace-scope constant makes the registration happen during static
// initialisation, before any test runs.
const testing::Environment* const kFontCaches =
    testing::AddGlobalTestEnvironment(new FontCaches);  // owned by GoogleTest

using test::bytes;

// ESC @ resets the printer state; the cases below check it drops buffered text, stored QR data and
// the code page.
const std::string kReset = bytes({0x1B, '@'});
const std::string kLf = "\n";

// ESC a n; per the cases below, 0, 1 and 2 give left, center and right, as do the ASCII digits '0'
// to '2'.
std::string align(unsigned n) {
    return bytes({0x1B, 'a', n});
}
// GS ! packs width − 1 into the high nibble and height − 1 into the low nibble: size(2, 2) gives
// 0x11, size(3, 4) gives 0x23.
std::string size(unsigned w, unsigned h) {
    return bytes({0x1D, '!', (w - 1) * 16 + (h - 1)});
}
// ESC t n selects the code page; the CodePages cases use 46 for Windows-1251, 51 for Windows-1257
// and 0 for PC437.
std::string page(unsigned n) {
    return bytes({0x1B, 't', n});
}

// GS ( k function with its parameters.
std::string qr_function(std::string_view params) {
    // The two length bytes, low first, count the parameters plus the '1' byte: qr_store("abc") has
    // parameters "P0abc", so n = 6, pL = 6, pH = 0.
    const std::size_t n = params.size() + 1;
    return bytes({0x1D, '(', 'k', static_cast<unsigned>(n % 256), static_cast<unsigned>(n / 256),
                  '1'}) +
           std::string(params);
}
// 'P' '0' stores the symbol data, 'C' sets the module size in dots, 'E' the error-correction level
// (48 to 51 for L, M, Q, H per the QrCase names) and "Q0" prints what was stored.
std::string qr_store(std::string_view data) {
    return qr_function("P0" + std::string(data));
}
std::string qr_module(unsigned dots) {
    return qr_function(bytes({'C', dots}));
}
std::string qr_level(unsigned n) {
    return qr_function(bytes({'E', n}));
}
const std::string kQrPrint = qr_function("Q0");

// Ink is anything darker than mid grey.
bool ink(cairo_surface_t* s, int x, int y) {
    // A cairo image pixel is a native-endian 32-bit word; bits 8 to 15 are the green channel,
    // whose value alone decides ink here.
    const unsigned char* row = cairo_image_surface_get_data(s) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
    std::uint32_t px;
    std::memcpy(&px, row + 4 * x, sizeof px);
    return ((px >> 8) & 0xFF) < 128;
}

struct Box {
    // Defaults give an empty box a width and height of 0; ink_box instead starts left and top past
    // the last pixel so the first inked pixel sets all four edges.
    int left = 0, top = 0, right = -1, bottom = -1;
    int count = 0;
    bool empty() const { return count == 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    // The center of the pixel span: pixels 10 to 19 give (10 + 19 + 1) / 2 = 15.0.
    double center_x() const { return (left + right + 1) / 2.0; }
};

// The bounding box and amount of ink in rows [top, bottom) of the image.
Box ink_box(cairo_surface_t* s, int top = 0, int bottom = -1) {
    // Pending drawing must reach the pixel buffer before it is read directly.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s);
    if (bottom < 0) bottom = cairo_image_surface_get_height(s);
    // A value of -1 for bottom means the image height, so by default every row is scanned.
    Box b{w, bottom, -1, -1, 0};
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!ink(s, x, y)) continue;
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
            ++b.count;
        }
    }
    return b;
}

// A failed render records a test failure and returns a null Surface, so callers must ASSERT_NE
// against nullptr before using it.
Surface rendered(std::string_view stream) {
    auto r = render(stream);
    EXPECT_TRUE(r.ok()) << (r ? std::string() : r.error());
    return r ? std::move(r).value() : nullptr;
}

// On failure the test is marked failed and an empty Page is returned, so later checks run on a
// page without cells.
Page laid_out(std::string_view stream) {
    auto r = lay_out(stream);
    EXPECT_TRUE(r.ok()) << (r ? std::string() : r.error());
    return r ? std::move(r).value() : Page{};
}

// The characters of all cells in layout order; a replacement box appears as U+0000.
std::u32string chars(const Page& p) {
    std::u32string s;
    for (const Cell& c : p.cells) s += c.ch;
    return s;
}

// Streams that leave the paper blank: the image is still a full-width sheet.
struct BlankCase {
    const char* name;
    std::string stream;
};

class BlankPaper : public testing::TestWithParam<BlankCase> {};

// Even without ink, rendering succeeds and gives a sheet exactly kPaperWidth wide.
TEST_P(BlankPaper, ImageIsPaperWideWithoutInk) {
    const Surface s = rendered(GetParam().stream);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(s.get()), kPaperWidth);
    EXPECT_TRUE(ink_box(s.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BlankPaper,
    testing::Values(BlankCase{"Empty", ""},
                    // The printer prints a line only when told to feed.
                    BlankCase{"TextWithoutFeed", "Hello"},
                    BlankCase{"ResetDropsTheLineBuffer", "Hello" + kReset + kLf},
                    BlankCase{"QrStoredButNotPrinted", qr_store("https://example.com")},
                    BlankCase{"QrPrintedWithNothingStored", kQrPrint},
                    BlankCase{"QrDataDroppedByReset",
                              qr_store("https://example.com") + kReset + kQrPrint},
                    BlankCase{"OnlyFeeds", kLf + kLf + bytes({0x1B, 'd', 5})}),
    [](const auto& info) { return std::string(info.param.name); });

// Alignment of a printed line, measured on its ink.
enum class Side { Left, Center, Right };

struct AlignCase {
    const char* name;
    std::string stream;
    Side expected;
};

class LineAlignment : public testing::TestWithParam<AlignCase> {};

// Tolerances allow for glyph side bearings: left ink within 3 dots of the edge, centered ink
// within 2 dots of the middle, right ink within 4 dots of the far edge.
TEST_P(LineAlignment, InkSitsWhereTheAlignmentPutsIt) {
    const Surface s = rendered(GetParam().stream);
    ASSERT_NE(s, nullptr);
    const Box b = ink_box(s.get());
    ASSERT_FALSE(b.empty());
    switch (GetParam().expected) {
        case Side::Left:
            EXPECT_LE(b.left, 3);
            break;
        case Side::Center:
            EXPECT_NEAR(b.center_x(), kPaperWidth / 2.0, 2.0);
            break;
        case Side::Right:
            EXPECT_GE(b.right, kPaperWidth - 4);
            break;
    }
}

// An unknown ESC a value such as 7 leaves the earlier alignment in force, and ESC @ sets it back
// to left.
INSTANTIATE_TEST_SUITE_P(
    Streams, LineAlignment,
    testing::Values(
        AlignCase{"DefaultIsLeft", "HHHH\n", Side::Left},
        AlignCase{"Left", align(0) + "HHHH\n", Side::Left},
        AlignCase{"Center", align(1) + "HHHH\n", Side::Center},
        AlignCase{"Right", align(2) + "HHHH\n", Side::Right},
        AlignCase{"CenterAsDigit", align('1') + "HHHH\n", Side::Center},
        AlignCase{"RightAsDigit", align('2') + "HHHH\n", Side::Right},
        AlignCase{"CenterDoubleWidth", align(1) + size(2, 1) + "HHH\n", Side::Center},
        // The alignment in force when the line is printed applies to all of it.
        AlignCase{"ChangedBeforeTheFeed", align(1) + "HH" + align(2) + "HH\n", Side::Right},
        AlignCase{"ResetToLeft", align(2) + kReset + "HHHH\n", Side::Left},
        AlignCase{"UnknownValueKeepsCenter", align(1) + align(7) + "HHHH\n", Side::Center}),
    [](const auto& info) { return std::string(info.param.name); });

// Each magnified H is measured against the 1x1 glyph; the tolerance of w + 1 and h + 1 dots covers
// rounding at the scaled glyph edges.
TEST(CharacterSize, MagnificationScalesTheInk) {
    const Surface one = rendered("H\n");
    ASSERT_NE(one, nullptr);
    const Box base = ink_box(one.get());
    ASSERT_FALSE(base.empty());

    struct Case {
        unsigned w, h;
    };
    for (const Case c : {Case{2, 1}, Case{1, 2}, Case{2, 2}, Case{3, 4}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const Surface s = rendered(size(c.w, c.h) + "H\n");
        ASSERT_NE(s, nullptr);
        const Box b = ink_box(s.get());
        EXPECT_NEAR(b.width(), base.width() * c.w, c.w + 1.0);
        EXPECT_NEAR(b.height(), base.height() * c.h, c.h + 1.0);
    }
}

TEST(CharacterSize, OutOfRangeSizeIsIgnored) {
    // 0x90 has a high nibble of 9, a width of 10, beyond the eight that fit in the nibble scheme,
    // so the command is ignored and the 2x2 size set before it stays.
    const Page p = laid_out(size(2, 2) + bytes({0x1D, '!', 0x90}) + "A\n");
    ASSERT_EQ(p.cells.size(), 1u);
    EXPECT_EQ(p.cells[0].width, 2);
    EXPECT_EQ(p.cells[0].height, 2);
}

TEST(Bold, BoldFaceCarriesMoreInkAndIsKeptPerCharacter) {
    const Surface regular = rendered("HELLO\n");
    const Surface bold = rendered(bytes({0x1B, 'E', 1}) + "HELLO\n");
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    // A bold HELLO must carry more than 10% more inked pixels than the regular one.
    EXPECT_GT(ink_box(bold.get()).count, ink_box(regular.get()).count * 11 / 10);

    // ESC E 1 and ESC E 0 switch bold per character, so only A is bold.
    const Page p = laid_out(bytes({0x1B, 'E', 1}) + "A" + bytes({0x1B, 'E', 0}) + "B\n");
    ASSERT_EQ(p.cells.size(), 2u);
    EXPECT_TRUE(p.cells[0].bold);
    EXPECT_FALSE(p.cells[1].bold);
}

// Paper fed and the line positions, in dots.
struct FeedCase {
    const char* name;
    std::string stream;
    std::vector<int> cell_y;
    int height;
};

class Feeding : public testing::TestWithParam<FeedCase> {};

// Cell y is the top of each cell in dots; page height is the total paper fed.
TEST_P(Feeding, LinesAdvanceByTheirHeightPlusSpacing) {
    const Page p = laid_out(GetParam().stream);
    std::vector<int> ys;
    for (const Cell& c : p.cells) ys.push_back(c.y);
    EXPECT_EQ(ys, GetParam().cell_y);
    EXPECT_EQ(p.height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Feeding,
    testing::Values(
        FeedCase{"TwoLines", "A\nB\n", {0, 30}, 60},
        FeedCase{"EmptyLineFeedsOneLine", "\n", {}, 30},
        FeedCase{"FeedLinesWithEmptyBuffer", bytes({0x1B, 'd', 3}), {}, 90},
        // The printed line is the first of the n lines.
        FeedCase{"FeedLinesAfterText", "A" + bytes({0x1B, 'd', 3}), {0}, 90},
        FeedCase{"FeedZeroStillPrints", "A" + bytes({0x1B, 'd', 0}) + "B\n", {0, 30}, 60},
        FeedCase{"DoubleHeightLine", size(1, 2) + "A\n" + size(1, 1) + "B\n", {0, 54}, 84},
        // Mixed sizes stand on the same bottom edge.
        FeedCase{"MixedHeightsShareTheBottom", "A" + size(2, 3) + "B\n", {48, 0}, 78},
        FeedCase{"BlankLineIgnoresSize", size(4, 4) + "\n", {}, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// A line longer than the paper: the part that fits is printed, the rest goes on.
struct WrapCase {
    const char* name;
    std::string stream;
    std::size_t first_line;
    int second_x;
    int second_y;
};

class Wrapping : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, OverflowContinuesOnTheNextLine) {
    const WrapCase& c = GetParam();
    const Page p = laid_out(c.stream);
    // Exactly one character spills over: the cell after the last one that fits.
    ASSERT_EQ(p.cells.size(), c.first_line + 1);
    const Cell& last_fitting = p.cells[c.first_line - 1];
    EXPECT_EQ(last_fitting.y, 0);
    EXPECT_LE(last_fitting.x + last_fitting.width * kCellWidth, kPaperWidth);
    EXPECT_EQ(p.cells[c.first_line].x, c.second_x);
    EXPECT_EQ(p.cells[c.first_line].y, c.second_y);
}

// 48 normal or 24 double-width characters fill a line. The x values fit a 576-dot sheet of 12-dot
// cells: the lone spilled cell starts at (576 − 12) / 2 = 282 when centered and at 576 − 12 = 564
// when right-aligned. Double height moves the second line down to 54.
INSTANTIATE_TEST_SUITE_P(
    Streams, Wrapping,
    testing::Values(WrapCase{"FontA", std::string(49, 'x') + "\n", 48, 0, 30},
                    WrapCase{"DoubleWidth", size(2, 1) + std::string(25, 'x') + "\n", 24, 0, 30},
                    WrapCase{"DoubleSize", size(2, 2) + std::string(25, 'x') + "\n", 24, 0, 54},
                    WrapCase{"CenteredRest", align(1) + std::string(49, 'x') + "\n", 48, 282, 30},
                    WrapCase{"RightRest", align(2) + std::string(49, 'x') + "\n", 48, 564, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wrapping, ExactlyFullLineDoesNotWrap) {
    // 48 cells fill the paper exactly, so the last one ends on the right edge and the page stays
    // one line pitch tall.
    const Page p = laid_out(std::string(48, 'x') + "\n");
    ASSERT_EQ(p.cells.size(), 48u);
    EXPECT_EQ(p.cells.back().y, 0);
    EXPECT_EQ(p.cells.back().x, kPaperWidth - kCellWidth);
    EXPECT_EQ(p.height, kLinePitch);
}

// The character a byte prints under the selected page; 0 is the replacement box.
struct PageCase {
    const char* name;
    std::string stream;
    std::u32string expected;
};

class CodePages : public testing::TestWithParam<PageCase> {};

TEST_P(CodePages, BytePrintsThePageCharacter) {
    // A newline is appended so the buffered bytes are printed as a line.
    EXPECT_EQ(chars(laid_out(GetParam().stream + "\n")), GetParam().expected);
}

// Bytes below 0x80 print as ASCII on every page; the page only decides the upper half, and an
// unknown page number turns that half into replacement boxes.
INSTANTIATE_TEST_SUITE_P(
    Streams, CodePages,
    testing::Values(PageCase{"PowerOnPageIsPc437", bytes({0x82, 0xC4}), U"é─"},
                    PageCase{"ResetSelectsPc437", page(46) + kReset + bytes({0x82}), U"é"},
                    PageCase{"Pc437ByNumber", page(51) + page(0) + bytes({0xE1}), U"ß"},
                    PageCase{"Windows1251", page(46) + bytes({0xC0, 0xFF, 0xA8}), U"АяЁ"},
                    PageCase{"Windows1257", page(51) + bytes({0xC0, 0xFE, 0xD0}), U"ĄžŠ"},
                    PageCase{"Windows1257SoftHyphenIsDash", page(51) + bytes({0xAD}), U"-"},
                    PageCase{"UndefinedPositionIsReplaced", page(51) + bytes({0xA1, 'A'}),
                             std::u32string(U"\0A", 2)},
                    PageCase{"UnknownPageReplacesUpperHalf", page(17) + bytes({0xC0, 'A'}),
                             std::u32string(U"\0A", 2)},
                    // The printer does not decode UTF-8: each byte is a character of the page.
                    PageCase{"Utf8Under1257", page(51) + "ė", U"Ä—"},
                    PageCase{"Utf8Under1251", page(46) + "ж", U"Р¶"},
                    PageCase{"ControlBytesPrintNothing", bytes({'A', 0x07, 0x09, 0x0D, 0x7F, 'B'}),
                             U"AB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePages, SameBytesLookDifferentUnder1251And1257) {
    // Seven upper-half bytes are drawn under both pages; the images have the same size, so more
    // than 100 differing pixels means different glyphs were drawn.
    const std::string text = bytes({0xC0, 0xC1, 0xC2, 0xD0, 0xD1, 0xE0, 0xF0}) + "\n";
    const Surface cyrillic = rendered(page(46) + text);
    const Surface baltic = rendered(page(51) + text);
    ASSERT_NE(cyrillic, nullptr);
    ASSERT_NE(baltic, nullptr);
    ASSERT_EQ(cairo_image_surface_get_height(cyrillic.get()),
              cairo_image_surface_get_height(baltic.get()));
    int differing = 0;
    for (int y = 0; y < cairo_image_surface_get_height(baltic.get()); ++y) {
        for (int x = 0; x < kPaperWidth; ++x) {
            differing += ink(cyrillic.get(), x, y) != ink(baltic.get(), x, y);
        }
    }
    EXPECT_GT(differing, 100);
}

TEST(CodePages, ReplacementBoxIsVisible) {
    // Page 17 is unknown, so 0xC0 prints the replacement box, which must leave more than 20 inked
    // pixels.
    const Surface s = rendered(page(17) + bytes({0xC0}) + "\n");
    ASSERT_NE(s, nullptr);
    EXPECT_GT(ink_box(s.get()).count, 20);
}

// QR symbols: the module count follows the data and level, the module size the dots.
struct QrCase {
    const char* name;
    std::string data;
    unsigned level;
    unsigned module;
    int modules;
};

class QrSymbol : public testing::TestWithParam<QrCase> {};

// For each alignment the ink is a square of modules × module-size dots with three finder-pattern
// corners inked; unlike text, the symbol sits flush at x 0 or at the last pixel column.
TEST_P(QrSymbol, PrintsASquareOfModulesTimesSizeAtTheAlignment) {
    const QrCase& c = GetParam();
    const std::string setup = qr_module(c.module) + qr_level(c.level) + qr_store(c.data);
    for (unsigned a : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "align " << a);
        const Surface s = rendered(align(a) + setup + kQrPrint);
        ASSERT_NE(s, nullptr);
        const Box b = ink_box(s.get());
        EXPECT_EQ(b.width(), c.modules * static_cast<int>(c.module));
        EXPECT_EQ(b.height(), b.width());
        // The finder patterns make three corners of the symbol black.
        EXPECT_TRUE(ink(s.get(), b.left, b.top));
        EXPECT_TRUE(ink(s.get(), b.right, b.top));
        EXPECT_TRUE(ink(s.get(), b.left, b.bottom));
        if (a == 0) {
            EXPECT_EQ(b.left, 0);
        } else if (a == 1) {
            EXPECT_NEAR(b.center_x(), kPaperWidth / 2.0, 1.0);
        } else {
            EXPECT_EQ(b.right, kPaperWidth - 1);
        }
    }
}

// The module counts follow 17 + 4 × version: 21 is version 1, 25 version 2, 29 version 3 and 41
// version 6.
INSTANTIATE_TEST_SUITE_P(Symbols, QrSymbol,
                         testing::Values(
                             // 15 bytes fit version 1 only at level L.
                             QrCase{"LevelL", "ABCDEFGHIJKLMNO", 48, 6, 21},
                             QrCase{"LevelM", "ABCDEFGHIJKLMNO", 49, 6, 25},
                             QrCase{"LevelQ", "ABCDEFGHIJKLMNO", 50, 6, 25},
                             QrCase{"LevelH", "ABCDEFGHIJKLMNO", 51, 6, 29},
                             QrCase{"SmallModules", "ABCDEFGHIJKLMNO", 48, 3, 21},
                             QrCase{"LongerData", std::string(100, 'z'), 49, 4, 41}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QrSymbol, ModulesMatchTheEncoderBitForBit) {
    const std::string data = "https://example.com/verify?id=42";
    const Surface s = rendered(qr_module(5) + qr_level(49) + qr_store(data) + kQrPrint);
    ASSERT_NE(s, nullptr);
    // Version 0 lets libqrencode choose the smallest version; bit 0 of each data byte marks a dark
    // module.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    ASSERT_NE(code, nullptr);
    const Box b = ink_box(s.get());
    ASSERT_EQ(b.width(), code->width * 5);
    int mismatches = 0;
    for (int row = 0; row < code->width; ++row) {
        for (int col = 0; col < code->width; ++col) {
            const bool dark = code->data[row * code->width + col] & 1;
            // Each 5-dot module is sampled at its center pixel, 2 dots in from its top left
            // corner.
            mismatches += dark != ink(s.get(), b.left + col * 5 + 2, b.top + row * 5 + 2);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The app's own print_qr output, rendered, must be as wide as the level-M encoding of the same
// data at 6 dots per module.
TEST(QrSymbol, AppPrintJobSymbolUsesSixDotModules) {
    auto log = std::make_shared<test::WriteLog>();
    printer::PrintJob job(std::make_unique<test::RecordingConnection>(log));
    const std::string data = "https://example.com/r?id=000123&s=ABCDEFGH";
    ASSERT_TRUE(job.print_qr(data));
    ASSERT_TRUE(job.send());

    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    ASSERT_NE(code, nullptr);
    const Surface s = rendered(log->bytes());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ink_box(s.get()).width(), code->width * 6);
}

TEST(QrSymbol, PendingTextIsPrintedAboveTheSymbol) {
    // "AB" is still in the line buffer when the symbol prints, so that line goes out first and the
    // symbol starts one line pitch down; the page ends at the symbol's bottom.
    const Page p = laid_out("AB" + qr_store("x") + kQrPrint);
    ASSERT_EQ(p.cells.size(), 2u);
    ASSERT_EQ(p.symbols.size(), 1u);
    EXPECT_EQ(p.symbols[0].y, kLinePitch);
    EXPECT_EQ(p.height, kLinePitch + p.symbols[0].modules * p.symbols[0].module_size);
}

TEST(QrSymbol, SymbolWiderThanThePaperIsNotPrinted) {
    // 100 bytes at level H need 41 modules; at 16 dots that is 656 dots.
    const Page p =
        laid_out(qr_module(16) + qr_level(51) + qr_store(std::string(100, 'z')) + kQrPrint + "A\n");
    EXPECT_TRUE(p.symbols.empty());
    EXPECT_EQ(chars(p), U"A");
}

// Every cut form draws one dashed line and consumes exactly its own bytes.
struct CutCase {
    const char* name;
    std::string command;
};

class Cut : public testing::TestWithParam<CutCase> {};

// The laid-out page must have one cut and no cells, so no parameter byte leaked as text. The
// rendered line reaches within 2 dots of the left edge and 8 of the right, and fewer than
// kPaperWidth − 20 inked pixels on its top row show the gaps of a dash.
TEST_P(Cut, DrawsADashedLineAcrossThePaper) {
    const Page p = laid_out(GetParam().command + "\n");
    EXPECT_EQ(p.cuts.size(), 1u);
    EXPECT_TRUE(p.cells.empty());

    const Surface s = rendered(GetParam().command);
    ASSERT_NE(s, nullptr);
    const Box b = ink_box(s.get());
    ASSERT_FALSE(b.empty());
    EXPECT_LE(b.left, 2);
    EXPECT_GE(b.right, kPaperWidth - 8);
    int inked = 0;
    for (int x = 0; x < kPaperWidth; ++x) inked += ink(s.get(), x, b.top);
    EXPECT_GT(inked, kPaperWidth / 2);
    EXPECT_LT(inked, kPaperWidth - 20);  // dashed: gaps along the line
}

// Function values 65 and 66 take one more byte, a feed amount, after the cut type.
INSTANTIATE_TEST_SUITE_P(
    Commands, Cut,
    testing::Values(CutCase{"Full", bytes({0x1D, 'V', 0})},
                    CutCase{"Partial", bytes({0x1D, 'V', 1})},
                    CutCase{"FullAscii", bytes({0x1D, 'V', 48})},
                    CutCase{"PartialAscii", bytes({0x1D, 'V', 49})},
                    // The feed byte is 'A' so that leaking it would print a letter.
                    CutCase{"FeedAndFullCut", bytes({0x1D, 'V', 65, 'A'})},
                    CutCase{"FeedAndPartialCut", bytes({0x1D, 'V', 66, 'A'})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cut, ContentAfterACutContinuesBelowIt) {
    // The cut line lies below the bottom of the first line and above the top of the second.
    const Page p = laid_out("A\n" + bytes({0x1D, 'V', 0}) + "B\n");
    ASSERT_EQ(p.cuts.size(), 1u);
    ASSERT_EQ(p.cells.size(), 2u);
    EXPECT_LT(p.cells[0].y + kCellHeight, p.cuts[0]);
    EXPECT_GT(p.cells[1].y, p.cuts[0]);
}

// Commands the preview does not draw are skipped whole: their parameters are the printable
// 'Z', so a wrong length shows up as a stray Z.
struct SkipCase {
    const char* name;
    std::string command;
};

class SkippedCommands : public testing::TestWithParam<SkipCase> {};

TEST_P(SkippedCommands, LeaveNoTrace) {
    // A at x 0 as the only cell shows that every parameter byte was consumed and that no command
    // moved the print position.
    const Page p = laid_out(GetParam().command + "A\n");
    EXPECT_EQ(chars(p), U"A");
    ASSERT_EQ(p.cells.size(), 1u);
    EXPECT_EQ(p.cells[0].x, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SkippedCommands,
    testing::Values(
        SkipCase{"DefaultLineSpacing", bytes({0x1B, '2'})},
        SkipCase{"LineSpacing", bytes({0x1B, '3', 'Z'})},
        SkipCase{"PrintMode", bytes({0x1B, '!', 'Z'})},
        SkipCase{"Underline", bytes({0x1B, '-', 'Z'})},
        SkipCase{"FeedDots", bytes({0x1B, 'J', 'Z'})}, SkipCase{"Reverse", bytes({0x1D, 'B', 'Z'})},
        SkipCase{"AbsolutePosition", bytes({0x1B, '$', 'Z', 'Z'})},
        SkipCase{"DrawerKick", bytes({0x1B, 'p', 'Z', 'Z', 'Z'})},
        SkipCase{"UnknownEsc", bytes({0x1B, 'Z'})}, SkipCase{"UnknownGs", bytes({0x1D, 'Z'})},
        SkipCase{"BitImage", bytes({0x1B, '*', 0, 2, 0, 'Z', 'Z'})},
        SkipCase{"BitImage24Dot", bytes({0x1B, '*', 33, 1, 0, 'Z', 'Z', 'Z'})},
        SkipCase{"TabPositions", bytes({0x1B, 'D', 'Z', 'Z', 0})},
        SkipCase{"RasterImage", bytes({0x1D, 'v', '0', 0, 2, 0, 1, 0, 'Z', 'Z'})},
        SkipCase{"BarcodeNulEnded", bytes({0x1D, 'k', 4, 'Z', 'Z', 0})},
        SkipCase{"BarcodeCounted", bytes({0x1D, 'k', 73, 2, 'Z', 'Z'})},
        SkipCase{"GraphicsData", bytes({0x1D, '(', 'L', 2, 0, 'Z', 'Z'})},
        SkipCase{"QrModelAndSizeQuery", qr_function(bytes({'A', '2', 0})) + qr_function("R0")},
        SkipCase{"OtherSymbolType", bytes({0x1D, '(', 'k', 3, 0, '0', 'Z', 'Z'})},
        SkipCase{"RealTimeStatus", bytes({0x10, 0x04, 'Z'})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkippedCommands, CommandCutOffByTheEndOfTheStreamIsDropped) {
    // Each tail announces more bytes than remain, for example a raster image of 200 by 200; the
    // partial command is dropped and the page keeps only the A line.
    for (const std::string& tail :
         {bytes({0x1B}), bytes({0x1B, '3'}), bytes({0x1D, '(', 'k', 10, 0, '1', 'P'}),
          bytes({0x1D, 'V', 65}), bytes({0x1D, 'v', '0', 0, 200, 0, 200, 0})}) {
        SCOPED_TRACE(test::hex(tail));
        const Page p = laid_out("A\n" + tail);
        EXPECT_EQ(chars(p), U"A");
        EXPECT_EQ(p.height, kLinePitch);
    }
}

TEST(Limits, TooLongForAnImageIsAnError) {
    // 2000 line feeds of 30 dots each would make a 60000-dot page; both lay_out and render refuse
    // it, and render's message says "too long".
    const std::string stream(2000, '\n');
    EXPECT_FALSE(lay_out(stream).ok());
    const auto r = render(stream);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("too long"), std::string::npos);
}

// A temporary directory for the PNG files, removed afterwards.
class PngFile : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent runs of the binary apart under GoogleTest's temporary
        // directory.
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("preview_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(PngFile, WritesTheRenderedImage) {
    const std::string path = (dir_ / "receipt.png").string();
    const auto r = render_png(align(1) + "HELLO\n" + bytes({0x1D, 'V', 0}), path);
    ASSERT_TRUE(r.ok()) << r.error();

    const Surface s(cairo_image_surface_create_from_png(path.c_str()));
    ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s.get()), kPaperWidth);
    // Height is one line pitch for HELLO, the space a cut takes, and a margin above and below.
    EXPECT_EQ(cairo_image_surface_get_height(s.get()), kLinePitch + kCutSpace + 2 * kMarginY);
    // Only rows down to the end of the first line are measured, so the cut line below doesn't
    // shift the center.
    const Box text = ink_box(s.get(), 0, kMarginY + kLinePitch);
    EXPECT_NEAR(text.center_x(), kPaperWidth / 2.0, 2.0);
}

TEST_F(PngFile, UnwritablePathIsAnError) {
    // A missing parent directory and a path that is itself a directory both fail, and the error
    // message must name the path.
    for (const std::filesystem::path& target :
         {dir_ / "missing" / "receipt.png", dir_ /* a directory */}) {
        SCOPED_TRACE(target.string());
        const auto r = render_png("A\n", target.string());
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(target.string()), std::string::npos);
    }
}

TEST_F(PngFile, TooLongStreamWritesNoFile) {
    const std::string path = (dir_ / "long.png").string();
    // A stream refused for its length must leave no file behind.
    EXPECT_FALSE(render_png(std::string(2000, '\n'), path).ok());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The app's own test page, as the printer would print it.
TEST(AppOutput, TestPageHasCenteredHeaderAndDoubleSizeTitle) {
    // Composes the app's test page through a PrintJob whose connection records the bytes, then
    // lays those bytes out as the printer would.
    auto log = std::make_shared<test::WriteLog>();
    printer::PrintJob job(std::make_unique<test::RecordingConnection>(log));
    ASSERT_TRUE(receipt::compose_test_page(job, "ACME", "2026-03-05 09:07:02"));
    const Page p = laid_out(log->bytes());

    ASSERT_GE(p.cells.size(), 4u);
    // "ACME", bold and centered.
    EXPECT_TRUE(p.cells[0].bold);
    // Four cells centered: (kPaperWidth − 4 × kCellWidth) / 2.
    EXPECT_EQ(p.cells[0].x, (kPaperWidth - 4 * kCellWidth) / 2);
    // "TEST PRINT" at 2x2, centered.
    std::vector<Cell> title;
    for (const Cell& c : p.cells) {
        if (c.width == 2 && c.height == 2) title.push_back(c);
    }
    // "TEST PRINT", its space included, is ten 2x2 cells, centered by its doubled width.
    ASSERT_EQ(title.size(), 10u);
    EXPECT_EQ(title.front().x, (kPaperWidth - 10 * 2 * kCellWidth) / 2);
    EXPECT_EQ(p.cuts.size(), 1u);
    // The single cut comes after the last printed line.
    EXPECT_GT(p.cuts.back(), p.cells.back().y);
}

}  // namespace
}  // namespace zuna::preview
