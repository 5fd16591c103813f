// Receipt preview renderer (ESC/POS interpreter drawing with cairo).
#include "preview.hpp"

#include <fontconfig/fontconfig.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "printer/code_page_tables.hpp"
#include "printer/escpos.hpp"

namespace zuna::preview {
namespace {

constexpr unsigned kDle = 0x10;
constexpr unsigned kLf = 0x0A;
constexpr unsigned kEsc = 0x1B;
constexpr unsigned kFs = 0x1C;
constexpr unsigned kGs = 0x1D;

// Dots between the bottom of a line's cells and the top of the next line.
constexpr int kLineGap = kLinePitch - kCellHeight;

// DejaVu Sans Mono at 20 px advances 12.04 dots and spans 23.3 dots from ascent to descent,
// so it fills a 12x24 cell the way the printer's Font A does.
constexpr double kFontSize = 20;
constexpr double kBaseline = 19;

enum class Table { Pc437, Windows1257, Windows1251, Unknown };
enum class Align { Left, Center, Right };

struct QrDeleter {
    void operator()(QRcode* q) const { QRcode_free(q); }
};
using QrCode = std::unique_ptr<QRcode, QrDeleter>;

// A character waiting in the line buffer, with the style it was received in.
struct Pending {
    char32_t ch;
    int width;
    int height;
    bool bold;
};

// Walks the stream once, keeping the printer's state and feeding paper as the printer would.
class Interpreter {
  public:
    explicit Interpreter(std::string_view in) : in_(in) {}

    Result<Page, std::string> run() {
        while (pos_ < in_.size()) {
            step();
            // Checked per command so that a long stream stops early and y never overflows.
            if (y_ > kMaxImageHeight - 2 * kMarginY) {
                return err("the receipt is too long to preview (more than " +
                           std::to_string(kMaxImageHeight - 2 * kMarginY) + " dots of paper)");
            }
        }
        page_.height = y_;
        return std::move(page_);
    }

  private:
    unsigned at(std::size_t i) const { return static_cast<unsigned char>(in_[i]); }

    // True when n bytes remain from the current command on; otherwise the command is cut off
    // by the end of the stream and everything left is dropped.
    bool need(std::size_t n) {
        if (in_.size() - pos_ >= n) return true;
        pos_ = in_.size();
        return false;
    }

    void skip(std::size_t n) { pos_ = n > in_.size() - pos_ ? in_.size() : pos_ + n; }

    void step() {
        const unsigned b = at(pos_);
        if (b == kEsc) return esc();
        if (b == kGs) return gs();
        if (b == kFs) return fs();
        if (b == kDle) return dle();
        ++pos_;
        if (b == kLf) {
            feed(1);
        } else if (b >= 0x20 && b != 0x7F) {
            put(b);
        }
        // Any other control byte has no effect on paper.
    }

    void esc() {
        if (!need(2)) return;
        const unsigned c = at(pos_ + 1);
        switch (c) {
            case '@':
                reset();
                return skip(2);
            case 'i':  // the older full and partial cut commands
            case 'm':
                cut(0);
                return skip(2);
            case 't':
                if (!need(3)) return;
                select_table(at(pos_ + 2));
                return skip(3);
            case 'a':
                if (!need(3)) return;
                set_align(at(pos_ + 2));
                return skip(3);
            case 'E':
                if (!need(3)) return;
                bold_ = (at(pos_ + 2) & 1) != 0;
                return skip(3);
            case 'd':
                if (!need(3)) return;
                feed(static_cast<int>(at(pos_ + 2)));
                return skip(3);
            case '*': {  // bit image: m nL nH, then 1 or 3 bytes per column
                if (!need(5)) return;
                const unsigned m = at(pos_ + 2);
                const std::size_t columns = at(pos_ + 3) + at(pos_ + 4) * 256u;
                return skip(5 + columns * (m == 32 || m == 33 ? 3 : 1));
            }
            case 'D': {  // tab positions, ended by NUL
                const std::size_t end = in_.find('\0', pos_ + 2);
                return skip(end == std::string_view::npos ? in_.size() : end + 1 - pos_);
            }
            case '&':
                return skip_user_characters();
            case '(': {  // ESC ( fn pL pH data
                if (!need(5)) return;
                return skip(5 + at(pos_ + 3) + at(pos_ + 4) * 256u);
            }
            default:
                return skip(2 + esc_parameters(c));
        }
    }

    // Parameter bytes of the fixed-length ESC commands that do not change the preview.
    static std::size_t esc_parameters(unsigned c) {
        switch (c) {
            case ' ':
            case '!':
            case '%':
            case '-':
            case '3':
            case '=':
            case '?':
            case 'G':
            case 'J':
            case 'K':
            case 'M':
            case 'R':
            case 'T':
            case 'U':
            case 'V':
            case 'e':
            case 'r':
            case 'u':
            case '{':
                return 1;
            case '$':
            case '\\':
            case 'c':
                return 2;
            case 'p':
                return 3;
            case 'W':
                return 8;
            default:  // ESC 2 and the unknown ones: the command byte only
                return 0;
        }
    }

    // ESC & y c1 c2, then for each character from c1 to c2 its width x and x*y bytes.
    void skip_user_characters() {
        if (!need(5)) return;
        const std::size_t y = at(pos_ + 2);
        const unsigned first = at(pos_ + 3);
        const unsigned last = at(pos_ + 4);
        std::size_t p = pos_ + 5;
        for (unsigned c = first; c <= last && p < in_.size(); ++c) p += 1 + at(p) * y;
        pos_ = std::min(p, in_.size());
    }

    void gs() {
        if (!need(2)) return;
        const unsigned c = at(pos_ + 1);
        switch (c) {
            case '!': {
                if (!need(3)) return;
                const unsigned n = at(pos_ + 2);
                const int w = static_cast<int>(n >> 4) + 1;
                const int h = static_cast<int>(n & 15) + 1;
                // Sizes above 8 are outside the command's range; the printer ignores them.
                if (w <= 8 && h <= 8) {
                    width_ = w;
                    height_ = h;
                }
                return skip(3);
            }
            case 'V':
                return cut_command();
            case '(': {  // GS ( fn pL pH data
                if (!need(5)) return;
                const std::size_t length = at(pos_ + 3) + at(pos_ + 4) * 256u;
                if (!need(5 + length)) return;
                if (at(pos_ + 2) == 'k' && length >= 2 && at(pos_ + 5) == '1') {
                    qr_function(in_.substr(pos_ + 6, length - 1));
                }
                return skip(5 + length);
            }
            case '8': {  // GS 8 L p1 p2 p3 p4 data
                if (!need(7)) return;
                const std::size_t length = at(pos_ + 3) | at(pos_ + 4) << 8 |
                                           static_cast<std::size_t>(at(pos_ + 5)) << 16 |
                                           static_cast<std::size_t>(at(pos_ + 6)) << 24;
                return skip(7 + length);
            }
            case '*': {  // GS * x y: x*y*8 bytes of a downloaded image
                if (!need(4)) return;
                return skip(4 + std::size_t{at(pos_ + 2)} * at(pos_ + 3) * 8);
            }
            case 'v':    // GS v 0 m xL xH yL yH: raster image
            case 'Q': {  // GS Q 0 m xL xH yL yH: variable size image
                if (!need(8)) return;
                const std::size_t row = at(pos_ + 4) + at(pos_ + 5) * 256u;
                const std::size_t rows = at(pos_ + 6) + at(pos_ + 7) * 256u;
                return skip(8 + row * rows);
            }
            case 'k':
                return skip_barcode();
            default:
                return skip(2 + gs_parameters(c));
        }
    }

    static std::size_t gs_parameters(unsigned c) {
        switch (c) {
            case '/':
            case 'B':
            case 'E':
            case 'H':
            case 'I':
            case 'T':
            case 'a':
            case 'b':
            case 'f':
            case 'h':
            case 'r':
            case 'w':
                return 1;
            case '$':
            case 'L':
            case 'P':
            case 'W':
            case '\\':
                return 2;
            case '^':
                return 3;
            default:
                return 0;
        }
    }

    // GS k m: data ended by NUL for m 0..6, else a length byte and that many bytes.
    void skip_barcode() {
        if (!need(3)) return;
        if (at(pos_ + 2) <= 6) {
            const std::size_t end = in_.find('\0', pos_ + 3);
            return skip(end == std::string_view::npos ? in_.size() : end + 1 - pos_);
        }
        if (!need(4)) return;
        skip(4 + at(pos_ + 3));
    }

    void fs() {
        if (!need(2)) return;
        switch (at(pos_ + 1)) {
            case '&':
            case '.':
                return skip(2);
            case '!':
            case '-':
            case 'C':
            case 'W':
                return skip(3);
            case 'S':
            case 'p':
                return skip(4);
            default:
                return skip(1);
        }
    }

    void dle() {
        if (!need(2)) return;
        switch (at(pos_ + 1)) {
            case 0x04:
            case 0x05:  // real-time status request and recovery
                return skip(3);
            case 0x14:
                return skip(5);
            default:
                return skip(1);
        }
    }

    void reset() {
        line_.clear();
        line_width_ = 0;
        align_ = Align::Left;
        bold_ = false;
        width_ = height_ = 1;
        table_ = Table::Pc437;
        qr_module_ = 3;
        qr_level_ = QR_ECLEVEL_L;
        qr_data_.clear();
    }

    void select_table(unsigned n) {
        switch (n) {
            case 0:
                table_ = Table::Pc437;
                break;
            case 46:
                table_ = Table::Windows1251;
                break;
            case 51:
                table_ = Table::Windows1257;
                break;
            default:
                table_ = Table::Unknown;
                break;
        }
    }

    void set_align(unsigned n) {
        switch (n) {
            case 0:
            case '0':
                align_ = Align::Left;
                break;
            case 1:
            case '1':
                align_ = Align::Center;
                break;
            case 2:
            case '2':
                align_ = Align::Right;
                break;
            default:
                break;
        }
    }

    char32_t glyph(unsigned b) const {
        if (b < 0x80) return b;
        switch (table_) {
            case Table::Pc437:
                return printer::tables::kPc437Upper[b - 0x80];
            case Table::Windows1257:
                return printer::code_page_char(printer::CodePage::Windows1257,
                                               static_cast<std::uint8_t>(b));
            case Table::Windows1251:
                return printer::code_page_char(printer::CodePage::Windows1251,
                                               static_cast<std::uint8_t>(b));
            case Table::Unknown:
                break;
        }
        return 0;
    }

    int left_of(int extent) const {
        switch (align_) {
            case Align::Center:
                return (kPaperWidth - extent) / 2;
            case Align::Right:
                return kPaperWidth - extent;
            case Align::Left:
                break;
        }
        return 0;
    }

    void put(unsigned b) {
        const int w = width_ * kCellWidth;
        // A full line is printed and the character starts the next one.
        if (line_width_ + w > kPaperWidth) flush_line();
        line_.push_back({glyph(b), width_, height_, bold_});
        line_width_ += w;
    }

    // Prints the line buffer, if it holds anything, and moves below it.
    bool flush_line() {
        if (line_.empty()) return false;
        int tallest = 1;
        for (const Pending& p : line_) tallest = std::max(tallest, p.height);
        // Characters of one line stand on a common bottom edge.
        const int bottom = y_ + tallest * kCellHeight;
        int x = left_of(line_width_);
        for (const Pending& p : line_) {
            page_.cells.push_back(
                {x, bottom - p.height * kCellHeight, p.width, p.height, p.bold, p.ch});
            x += p.width * kCellWidth;
        }
        y_ = bottom + kLineGap;
        line_.clear();
        line_width_ = 0;
        return true;
    }

    // Prints the buffer and feeds `lines` lines in all; the printed line is the first of them.
    void feed(int lines) {
        if (flush_line()) --lines;
        y_ += std::max(lines, 0) * kLinePitch;
    }

    void cut_command() {
        if (!need(3)) return;
        switch (at(pos_ + 2)) {
            case 0:
            case 1:
            case 48:
            case 49:
                cut(0);
                return skip(3);
            case 65:
            case 66:
            case 97:
            case 98:
            case 103:
            case 104:  // with a feed before
                if (!need(4)) return;
                cut(static_cast<int>(at(pos_ + 3)));
                return skip(4);
            default:
                return skip(3);
        }
    }

    void cut(int feed_dots) {
        flush_line();
        y_ += feed_dots;
        page_.cuts.push_back(y_ + kCutSpace / 2);
        y_ += kCutSpace;
    }

    // One GS ( k function for QR codes: `f` is the function byte and its parameters.
    void qr_function(std::string_view f) {
        const unsigned fn = static_cast<unsigned char>(f[0]);
        const std::string_view params = f.substr(1);
        const unsigned n = params.empty() ? 0u : static_cast<unsigned char>(params[0]);
        switch (fn) {
            case 67:  // module size
                if (n >= 1 && n <= 16) qr_module_ = static_cast<int>(n);
                break;
            case 69:  // error correction level
                if (n >= 48 && n <= 51) qr_level_ = static_cast<QRecLevel>(n - 48);
                break;
            case 80:  // store: m, then the data
                if (!params.empty()) qr_data_.assign(params.substr(1));
                break;
            case 81:
                print_qr();
                break;
            default:  // the model (libqrencode makes model 2) and the size queries
                break;
        }
    }

    void print_qr() {
        flush_line();
        if (qr_data_.empty()) return;
        const QrCode code(QRcode_encodeData(static_cast<int>(qr_data_.size()),
                                            reinterpret_cast<const unsigned char*>(qr_data_.data()),
                                            0, qr_level_));
        // Data the symbol cannot hold, or a symbol wider than the paper, prints nothing.
        if (!code) return;
        const int side = code->width * qr_module_;
        if (side > kPaperWidth) return;
        Symbol s;
        s.x = left_of(side);
        s.y = y_;
        s.module_size = qr_module_;
        s.modules = code->width;
        const std::size_t count = static_cast<std::size_t>(code->width) * code->width;
        s.dark.reserve(count);
        for (std::size_t i = 0; i < count; ++i) s.dark.push_back((code->data[i] & 1) != 0);
        page_.symbols.push_back(std::move(s));
        y_ += side;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    Page page_;
    int y_ = 0;

    std::vector<Pending> line_;
    int line_width_ = 0;

    Align align_ = Align::Left;
    bool bold_ = false;
    int width_ = 1;
    int height_ = 1;
    Table table_ = Table::Pc437;

    int qr_module_ = 3;
    QRecLevel qr_level_ = QR_ECLEVEL_L;
    std::string qr_data_;
};

struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FontFaceDeleter {
    void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
};
struct FontOptionsDeleter {
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using FontFace = std::unique_ptr<cairo_font_face_t, FontFaceDeleter>;
using FontOptions = std::unique_ptr<cairo_font_options_t, FontOptionsDeleter>;

std::string cairo_error(cairo_status_t status) {
    return std::string("cairo: ") + cairo_status_to_string(status);
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

void draw_cells(cairo_t* cr, const std::vector<Cell>& cells) {
    const FontFace regular(cairo_toy_font_face_create("DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                                                      CAIRO_FONT_WEIGHT_NORMAL));
    const FontFace bold(cairo_toy_font_face_create("DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                                                   CAIRO_FONT_WEIGHT_BOLD));
    // Unhinted outlines keep every glyph where its cell puts it.
    const FontOptions options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options.get());
    cairo_set_font_size(cr, kFontSize);

    for (const Cell& cell : cells) {
        if (cell.ch == U' ') continue;
        cairo_save(cr);
        cairo_translate(cr, cell.x, cell.y);
        // Magnified characters are the 1x glyph stretched, as the printer does it.
        cairo_scale(cr, cell.width, cell.height);
        if (cell.ch == 0) {
            // A byte without a character: an empty box, clearly not a letter.
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, 2.5, 4.5, kCellWidth - 5, 15);
            cairo_stroke(cr);
        } else {
            cairo_set_font_face(cr, cell.bold ? bold.get() : regular.get());
            const std::string text = utf8(cell.ch);
            cairo_text_extents_t extents;
            cairo_text_extents(cr, text.c_str(), &extents);
            cairo_move_to(cr, (kCellWidth - extents.x_advance) / 2, kBaseline);
            cairo_show_text(cr, text.c_str());
        }
        cairo_restore(cr);
    }
}

void draw_symbols(cairo_t* cr, const std::vector<Symbol>& symbols) {
    for (const Symbol& s : symbols) {
        for (int row = 0; row < s.modules; ++row) {
            for (int col = 0; col < s.modules; ++col) {
                if (!s.dark[static_cast<std::size_t>(row) * s.modules + col]) continue;
                cairo_rectangle(cr, s.x + col * s.module_size, s.y + row * s.module_size,
                                s.module_size, s.module_size);
            }
        }
        cairo_fill(cr);
    }
}

void draw_cuts(cairo_t* cr, const std::vector<int>& cuts) {
    const double dashes[] = {10, 6};
    cairo_save(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dashes, 2, 0);
    for (int y : cuts) {
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, kPaperWidth, y);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

Result<Surface, std::string> draw(const Page& page) {
    Surface surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPaperWidth, page.height + 2 * kMarginY));
    if (const auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
        return err(cairo_error(status));
    }
    const Context cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_translate(cr.get(), 0, kMarginY);
    draw_cells(cr.get(), page.cells);
    draw_symbols(cr.get(), page.symbols);
    draw_cuts(cr.get(), page.cuts);
    if (const auto status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
        return err(cairo_error(status));
    }
    cairo_surface_flush(surface.get());
    return surface;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// cairo's PNG writer calls this with each chunk; it must not throw, and fwrite does not.
cairo_status_t write_chunk(void* file, const unsigned char* data, unsigned int length) noexcept {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(file)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

std::string errno_text(int e) {
    return std::generic_category().message(e);
}

}  // namespace

Result<Page, std::string> lay_out(std::string_view bytes) {
    return Interpreter(bytes).run();
}

Result<Surface, std::string> render(std::string_view bytes) {
    auto page = lay_out(bytes);
    if (!page) return err(std::move(page).error());
    return draw(*page);
}

Status<std::string> render_png(std::string_view bytes, const std::string& png_path) {
    auto surface = render(bytes);
    if (!surface) return err(std::move(surface).error());

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(png_path.c_str(), "wb"));
    if (!file) return err("cannot open " + png_path + ": " + errno_text(errno));
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(surface->get(), write_chunk, file.get());
    errno = 0;
    const int closed = std::fclose(file.release());
    const int close_errno = errno;
    if (status != CAIRO_STATUS_SUCCESS || closed != 0) {
        std::remove(png_path.c_str());  // no half-written image left behind
        const std::string why =
            status != CAIRO_STATUS_SUCCESS ? cairo_error(status) : errno_text(close_errno);
        return err("cannot write " + png_path + ": " + why);
    }
    return {};
}

void release_font_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace zuna::preview
