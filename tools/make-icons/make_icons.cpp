// Draws the application icon (one vector drawing) and writes every size the program ships:
// icons/32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico.
// Usage: make-icons OUTPUT_DIR
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Starts a new sub-path so that no line joins it to an earlier current point, then adds four
// quarter arcs clockwise from the top right corner. cairo_arc draws a line from the current point
// to each arc's start, and those joins form the straight edges. r should be at most half of w and
// h.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The drawing, on a 1024 × 1024 canvas: a dark tile with a white receipt and a "Z" on it.
void draw(cairo_t* cr) {
    // The tile is 896 square, set 64 in from every edge of the 1024 canvas, with corners of radius
    // 200; cairo_fill consumes the path.
    rounded_rect(cr, 64, 64, 896, 896, 200);
    cairo_set_source_rgb(cr, 0x0f / 255.0, 0x17 / 255.0, 0x2a / 255.0);  // #0f172a
    cairo_fill(cr);

    // The receipt: a paper strip with a torn (zig-zag) lower edge.
    cairo_move_to(cr, 272, 200);
    // The strip spans x 272 to 752 (480 wide) and y 200 to 800.
    cairo_line_to(cr, 752, 200);
    cairo_line_to(cr, 752, 800);
    const int teeth = 6;
    // With 6 teeth, step is 80. Each tooth rises to y 760 halfway across and drops back to 800: i
    // = 0 gives (712, 760) then (672, 800), and i = 5 ends at (272, 800), so close_path returns up
    // the left edge.
    const double step = 480.0 / teeth;
    for (int i = 0; i < teeth; ++i) {
        cairo_line_to(cr, 752 - step * (i + 0.5), 760);
        cairo_line_to(cr, 752 - step * (i + 1), 800);
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0xf8 / 255.0, 0xfa / 255.0, 0xfc / 255.0);  // #f8fafc
    cairo_fill(cr);

    // The letter Z, drawn as a thick stroke.
    cairo_set_source_rgb(cr, 0x0f / 255.0, 0x17 / 255.0, 0x2a / 255.0);
    // The miter join keeps the Z's corners sharp. The square cap extends each open end by half the
    // width, 32, so the top bar reaches from x 360 to 664.
    cairo_set_line_width(cr, 64);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, 392, 312);
    cairo_line_to(cr, 632, 312);
    cairo_line_to(cr, 392, 560);
    cairo_line_to(cr, 632, 560);
    cairo_stroke(cr);

    // Two printed lines under it.
    cairo_set_source_rgb(cr, 0x94 / 255.0, 0xa3 / 255.0, 0xb8 / 255.0);  // #94a3b8
    // Round caps of radius 16 stretch each 360 to 664 line to 344 to 680; both sub-paths are
    // stroked together by the single cairo_stroke.
    cairo_set_line_width(cr, 32);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const double y : {648.0, 712.0}) {
        cairo_move_to(cr, 360, y);
        cairo_line_to(cr, 664, y);
    }
    cairo_stroke(cr);
}

// cairo's PNG stream callback: closure is the Bytes passed to cairo_surface_write_to_png_stream,
// and every chunk is appended in order.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Renders the 1024 canvas at size × size. The scale for size 32 is 0.03125, so the tile's 64 inset
// becomes 2 pixels. The context is destroyed before encoding, and the surface keeps the pixels.
Bytes png(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 1024.0, size / 1024.0);
    draw(cr);
    cairo_destroy(cr);
    Bytes out;
    cairo_surface_write_to_png_stream(surface, append, &out);
    cairo_surface_destroy(surface);
    return out;
}

// Most significant byte first: 0x12345678 gives 12 34 56 78.
void put_be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
// Writes the n low bytes, least significant first: v = 0x0102 with n = 2 gives 02 01, and any
// higher bytes are dropped.
void put_le(Bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Apple icon container with PNG members.
Bytes icns() {
    // Each member is a four-character type and the pixel size rendered for it.
    const std::pair<const char*, int> members[] = {{"icp4", 16},  {"icp5", 32},  {"ic07", 128},
                                                   {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    Bytes body;
    for (const auto& [type, size] : members) {
        const Bytes data = png(size);
        body.insert(body.end(), type, type + 4);
        // The member length counts its own 8-byte header (type and length) plus the PNG.
        put_be32(body, static_cast<std::uint32_t>(data.size() + 8));
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    // The file length likewise includes the 8 bytes of "icns" and itself.
    put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Windows icon with PNG members.
Bytes ico() {
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<Bytes> images;
    for (const int s : sizes) images.push_back(png(s));
    Bytes out;
    // Header fields: reserved 0, type 1, then the image count.
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, static_cast<std::uint32_t>(images.size()), 2);
    // The first image follows the 6-byte header and one 16-byte entry per image: 6 + 16 × 6 = 102.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int s = sizes[i];
        // Width and height are single bytes, so 256 is stored as 0.
        out.push_back(static_cast<unsigned char>(s == 256 ? 0 : s));
        out.push_back(static_cast<unsigned char>(s == 256 ? 0 : s));
        // Colour count 0, reserved 0, then 1 plane and 32 bits per pixel.
        out.push_back(0);
        out.push_back(0);
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(out, offset, 4);
        // The offsets advance in the same order in which the images are appended below.
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// Truncates any existing file. The stream state reports a failed open or a failed write alike.
bool write(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The && chain stops at the first failed write, so later icons are not even rendered; the
    // directory must already exist.
    const bool ok = write(dir + "/32x32.png", png(32)) && write(dir + "/128x128.png", png(128)) &&
                    write(dir + "/128x128@2x.png", png(256)) && write(dir + "/icon.icns", icns()) &&
                    write(dir + "/icon.ico", ico());
    if (!ok) {
        std::fprintf(stderr, "cannot write the icons to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
