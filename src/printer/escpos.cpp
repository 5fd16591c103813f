// ESC/POS command bytes, code page text encoding and the sending of a print job.
#include "printer/escpos.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "printer/code_page_tables.hpp"

namespace zuna::printer {
namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;

// Any page other than Windows1251 falls back to the 1257 table.
const std::array<char32_t, 128>& upper_table(CodePage page) {
    return page == CodePage::Windows1251 ? tables::kWindows1251Upper : tables::kWindows1257Upper;
}

// Character -> byte for one page, sorted by character for binary search.
struct ReverseTable {
    std::array<std::pair<char32_t, std::uint8_t>, 128> entries{};
    std::size_t size = 0;

    // Zero entries are skipped because they mark undefined positions. Each remaining character is
    // paired with its byte 0x80 + i, so index 5 maps to byte 0x85.
    explicit ReverseTable(const std::array<char32_t, 128>& upper) {
        for (std::size_t i = 0; i < upper.size(); ++i) {
            if (upper[i] != 0) entries[size++] = {upper[i], static_cast<std::uint8_t>(0x80 + i)};
        }
        // Sorting the pairs orders them by character first, which lower_bound needs. If a
        // character appears at two positions, the lower byte sorts first and is the one found.
        std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(size));
    }

    std::optional<std::uint8_t> find(char32_t c) const {
        auto end = entries.begin() + static_cast<std::ptrdiff_t>(size);
        auto it = std::lower_bound(entries.begin(), end, c,
                                   [](const auto& e, char32_t v) { return e.first < v; });
        if (it == end || it->first != c) return std::nullopt;
        return it->second;
    }
};

// Each table is built once, on first use, and reused for every later encoding.
const ReverseTable& reverse_table(CodePage page) {
    static const ReverseTable k1257(tables::kWindows1257Upper);
    static const ReverseTable k1251(tables::kWindows1251Upper);
    return page == CodePage::Windows1251 ? k1251 : k1257;
}

// Length of the well-formed UTF-8 sequence at s[i] and its scalar value; 0 when ill-formed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t c;
    char32_t min;
    // Bytes below 0x80 are returned as they are. The lead byte's high bits give the sequence
    // length and the lowest value that length may encode.
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // The check refuses overlong forms, surrogates and values above 0x10FFFF. Example: C4 8D gives
    // (0x04 << 6) | 0x0D = 0x10D, which is at least 0x80, so the result is length 2.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

void encode_into(std::string& out, std::string_view text, std::optional<CodePage> page,
                 bool neutralize_controls) {
    // The reserve assumes one output byte per input byte. Mapped characters shrink the output;
    // unmapped ones keep their length.
    out.reserve(out.size() + text.size());
    const ReverseTable* table = page ? &reverse_table(*page) : nullptr;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // ESC (0x1B), GS (0x1D) and every other byte below 0x20 except line feed, plus 0x7F,
            // are replaced when neutralizing. encode_text does not neutralize and passes them
            // through.
            if (neutralize_controls && ((b < 0x20 && b != '\n') || b == 0x7F)) {
                out.push_back('?');
            } else if (b == '-' && table) {
                out.push_back(static_cast<char>(0xAD));
            } else {
                out.push_back(static_cast<char>(b));
            }
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t len = decode_utf8(text, i, c);
        if (len == 0) {  // not UTF-8: the byte leaves as it came
            out.push_back(text[i]);
            ++i;
            continue;
        }
        if (table) {
            if (auto byte = table->find(c)) {
                out.push_back(static_cast<char>(*byte));
                i += len;
                continue;
            }
        }
        // A valid character that the page lacks, or any character when no page is set, is copied
        // as its original UTF-8 bytes.
        out.append(text.substr(i, len));
        i += len;
    }
}

std::string cmd(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string PrintError::text() const {
    return (kind == Kind::Transport ? "IO error: " : "Input error: ") + message;
}

// These are the ESC t parameters sent by select_code_page.
std::uint8_t esc_t_number(CodePage page) {
    return page == CodePage::Windows1251 ? 46 : 51;
}

std::string encode_text(std::string_view utf8, std::optional<CodePage> page) {
    std::string out;
    encode_into(out, utf8, page, false);
    return out;
}

char32_t code_page_char(CodePage page, std::uint8_t byte) {
    return byte < 0x80 ? byte : upper_table(page)[byte - 0x80];
}

PrintJob::PrintJob(std::unique_ptr<PrinterConnection> connection)
    : connection_(std::move(connection)) {}

// Commands are only queued here; nothing reaches the connection until send.
PrintStatus PrintJob::push(std::string command) {
    pending_.push_back(std::move(command));
    return {};
}

PrintStatus PrintJob::initialize() {
    return push(cmd({ESC, '@'}));
}

PrintStatus PrintJob::select_code_page(CodePage page) {
    // The recorded page is what later write_line calls encode with. Lines written before this call
    // go out as UTF-8, without the hyphen mapping.
    code_page_ = page;
    return push(cmd({ESC, 't', esc_t_number(page)}));
}

PrintStatus PrintJob::set_align(Align align) {
    const unsigned char n = align == Align::Left ? 0 : align == Align::Center ? 1 : 2;
    return push(cmd({ESC, 'a', n}));
}

PrintStatus PrintJob::set_bold(bool on) {
    return push(cmd({ESC, 'E', static_cast<unsigned char>(on ? 1 : 0)}));
}

PrintStatus PrintJob::set_size(int width, int height) {
    if (width < 1 || width > 8 || height < 1 || height > 8) {
        return err(PrintError::bad_input("character size " + std::to_string(width) + "x" +
                                         std::to_string(height) + " is outside 1 to 8"));
    }
    // The width sits in the high nibble and the height in the low nibble, each minus one. For
    // example, 2x3 gives 1*16 + 2 = 18.
    return push(cmd({GS, '!', static_cast<unsigned char>((width - 1) * 16 + (height - 1))}));
}

PrintStatus PrintJob::write_line(std::string_view text) {
    std::string encoded;
    // Unlike encode_text, neutralizing is turned on here.
    encode_into(encoded, text, code_page_, true);
    pending_.push_back(std::move(encoded));
    return feed_line();
}

PrintStatus PrintJob::feed_line() {
    return push(cmd({ESC, 'd', 1}));
}

PrintStatus PrintJob::print_qr(std::string_view data) {
    const std::size_t k = data.size();
    // The limit is checked before any command is built, so a refused QR code queues nothing.
    if (k >= kQrDataLimit) {
        return err(PrintError::bad_input("QR code data is too long (" + std::to_string(k) +
                                         "), its length should be smaller than 7090"));
    }
    std::string c;
    c.reserve(k + 37);
    c += cmd({GS, '(', 'k', 4, 0, '1', 'A', '2', 0});  // model 2
    c += cmd({GS, '(', 'k', 3, 0, '1', 'C', 6});       // 6 dots per module
    c += cmd({GS, '(', 'k', 3, 0, '1', 'E', '1'});     // error correction M
    // The stored length counts the data plus the three bytes '1', 'P', '0'. It is written low byte
    // first. Example: k = 300 gives p = 303, sent as 47 and then 1.
    const std::size_t p = k + 3;
    c += cmd({GS, '(', 'k', static_cast<unsigned char>(p % 256),
              static_cast<unsigned char>(p / 256), '1', 'P', '0'});
    c += data;
    c += cmd({GS, '(', 'k', 3, 0, '1', 'Q', '0'});  // print the symbol
    return push(std::move(c));
}

PrintStatus PrintJob::cut_and_send() {
    pending_.push_back(cmd({GS, 'V', 'A', 0}));
    return send();
}

PrintStatus PrintJob::send() {
    for (const std::string& command : pending_) {
        // On failure pending_ is kept, so a later send starts again from the first command,
        // including any that were already delivered.
        if (auto r = connection_->write(command); !r) return r;
    }
    pending_.clear();
    return {};
}

}  // namespace zuna::printer
