// zuna-printer: the receipt printer library from the command line, for developers and support.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_value.hpp"
#include "preview.hpp"
#include "printer/memory_connection.hpp"
#include "printer/receipt/layout.hpp"

namespace {

using zuna::Result;
using zuna::Status;
using zuna::printer::MemoryConnection;
using zuna::printer::PrintError;

// Printed after every usage problem and by itself for help.
constexpr const char* kUsage =
    "usage: zuna-printer compose receipt FILE.json [--out FILE] [--hex]\n"
    "       zuna-printer compose test-page --company NAME [--time \"YYYY-MM-DD HH:MM:SS\"] "
    "[--out FILE] [--hex]\n"
    "       zuna-printer preview FILE.json|FILE.bin --png OUT.png\n";

// Exit status 2 marks a command-line mistake; fail uses 1 for a failure while doing the work.
int usage(const std::string& problem) {
    std::cerr << "zuna-printer: " << problem << "\n" << kUsage;
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "zuna-printer: " << message << "\n";
    return 1;
}

// Options after the positional arguments; flags take no value, the rest take one.
struct Options {
    // Holds the command word first, then its subcommand and input file, in the order given.
    std::vector<std::string> positional;
    // Each one is set only when its option appears; parse_options refuses a second occurrence.
    std::optional<std::string> out, company, time, png;
    bool hex = false;
};

// Options may come anywhere among the positional words. The word after a value-taking option is
// always taken as its value, even if it starts with a dash: "--out --hex" sets out to "--hex".
Result<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<std::string>* target = nullptr;
        if (a == "--hex") {
            o.hex = true;
            continue;
        } else if (a == "--out") {
            target = &o.out;
        } else if (a == "--company") {
            target = &o.company;
        } else if (a == "--time") {
            target = &o.time;
        } else if (a == "--png") {
            target = &o.png;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return zuna::err("unknown option " + a);
        } else {
            o.positional.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) return zuna::err(a + " needs a value");
        if (target->has_value()) return zuna::err(a + " given twice");
        *target = args[++i];
    }
    return o;
}

// "-" reads standard input to its end; any other path is read whole in binary.
Result<std::string, std::string> read_input(const std::string& path) {
    std::ostringstream s;
    if (path == "-") {
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return zuna::err("cannot read " + path + ": " + std::strerror(errno));
    s << in.rdbuf();
    return s.str();
}

// Writes all or nothing: a failed write leaves no partial file behind.
Status<std::string> write_output(const std::optional<std::string>& path, const std::string& data) {
    // Flushing before checking makes a failed write to standard output show up here.
    if (!path || *path == "-") {
        std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
        std::cout.flush();
        if (!std::cout) return zuna::err(std::string("cannot write standard output"));
        return {};
    }
    // The data goes to PATH.tmp and is renamed over PATH, so the target is either left as it was
    // or replaced whole. The temporary is removed on either failure.
    const std::string tmp = *path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing first makes buffered data that could not be written fail the check below.
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            return zuna::err("cannot write " + *path);
        }
    }
    if (std::rename(tmp.c_str(), path->c_str()) != 0) {
        std::remove(tmp.c_str());
        return zuna::err("cannot write " + *path + ": " + std::strerror(errno));
    }
    return {};
}

// Raw mode concatenates the blocks. Hex mode gives two lowercase digits per byte and one line per
// block, so a block ESC @ becomes "1b40", and an empty block becomes an empty line.
std::string as_output(const std::vector<std::string>& blocks, bool hex) {
    std::string out;
    if (!hex) {
        for (const auto& b : blocks) out += b;
        return out;
    }
    static const char* digits = "0123456789abcdef";
    for (const auto& b : blocks) {
        for (unsigned char c : b) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        out += '\n';
    }
    return out;
}

// An opener that hands out a connection keeping the blocks in memory.
zuna::receipt::PrinterOpener memory_opener(std::vector<std::string>& blocks) {
    // Both numeric arguments are ignored. The lambda holds blocks by reference, so the vector must
    // outlive every printing call made with it; each caller keeps it as a local.
    return [&blocks](std::uint16_t, std::uint16_t)
               -> Result<std::unique_ptr<zuna::printer::PrinterConnection>, PrintError> {
        return std::unique_ptr<zuna::printer::PrinterConnection>(
            std::make_unique<MemoryConnection>(blocks));
    };
}

// The receipt's bytes, block by block; the error is the text a page would get.
Result<std::vector<std::string>, std::string> compose_receipt_file(const std::string& path) {
    // Each stage stops at its first error and returns that error's text; only the receipt step
    // adds the "invalid JSON" prefix.
    auto text = read_input(path);
    if (!text) return zuna::err(text.error());
    auto json = zuna::json::parse(*text);
    if (!json) return zuna::err("invalid JSON: " + json.error());
    auto data = zuna::receipt::decode_receipt(*json);
    if (!data) return zuna::err(data.error());
    std::vector<std::string> blocks;
    ZUNA_TRY(zuna::receipt::print_receipt(*data, 0, 0, memory_opener(blocks)));
    return blocks;
}

// Checks only the shape: 'd' accepts any digit and every other character must match. So
// "2026-03-05 09:07:02" passes, and so does "9999-99-99 99:99:99".
bool is_time_text(const std::string& t) {
    static const char* shape = "dddd-dd-dd dd:dd:dd";
    if (t.size() != std::strlen(shape)) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// p[0] is "compose". Options that belong to other commands are refused before anything is read or
// printed.
int compose(const Options& o) {
    const auto& p = o.positional;
    if (o.png) return usage("--png belongs to preview");
    std::vector<std::string> blocks;
    if (p.size() == 2 && p[1] == "receipt") {
        return usage("compose receipt needs FILE.json");
    } else if (p.size() == 3 && p[1] == "receipt") {
        if (o.company || o.time) return usage("--company and --time belong to compose test-page");
        auto r = compose_receipt_file(p[2]);
        if (!r) return fail(r.error());
        blocks = std::move(r).value();
    } else if (p.size() == 2 && p[1] == "test-page") {
        if (!o.company) return usage("compose test-page needs --company NAME");
        if (o.time && !is_time_text(*o.time))
            return usage("--time must look like 2026-03-05 09:07:02");
        // Gives print_test either the --time text or local_time_text() at the moment it asks.
        auto now = [&o] { return o.time ? *o.time : zuna::receipt::local_time_text(); };
        auto r = zuna::receipt::print_test(0, 0, *o.company, memory_opener(blocks), now);
        if (!r) return fail(r.error());
    } else {
        return usage("compose what? (receipt FILE.json or test-page)");
    }
    // Output is written only after composing succeeds, so a failed compose leaves no file.
    if (auto w = write_output(o.out, as_output(blocks, o.hex)); !w) return fail(w.error());
    return 0;
}

// A ".json" name decides by itself. Otherwise the first non-whitespace byte must be '{' or '['.
// Empty or all-whitespace input counts as printer bytes, and so does a file starting with ESC.
bool looks_like_json(const std::string& path, const std::string& bytes) {
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) return true;
    for (unsigned char c : bytes) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        return c == '{' || c == '[';
    }
    return false;
}

int preview(const Options& o) {
    if (o.positional.size() != 2) return usage("preview needs one input file");
    if (!o.png) return usage("preview needs --png OUT.png");
    if (o.out || o.hex || o.company || o.time) return usage("preview takes only --png");
    const std::string& path = o.positional[1];
    auto input = read_input(path);
    if (!input) return fail(input.error());
    std::string stream = std::move(input).value();
    // JSON is composed into the same raw bytes compose would write and then previewed; any other
    // input is previewed as printer bytes directly.
    if (looks_like_json(path, stream)) {
        auto json = zuna::json::parse(stream);
        if (!json) return fail("invalid JSON: " + json.error());
        auto data = zuna::receipt::decode_receipt(*json);
        if (!data) return fail(data.error());
        std::vector<std::string> blocks;
        if (auto r = zuna::receipt::print_receipt(*data, 0, 0, memory_opener(blocks)); !r) {
            return fail(r.error());
        }
        stream = as_output(blocks, false);
    }
    auto rendered = zuna::preview::render_png(stream, *o.png);
    // Runs before the result is checked, so fontconfig and cairo's static data are released on
    // success and on failure alike.
    zuna::preview::release_font_caches();
    if (!rendered) return fail(rendered.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the first word. Options are parsed before the command is known,
    // so "zuna-printer --hex compose ..." also works.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return 0;
    }
    auto options = parse_options(args);
    if (!options) return usage(options.error());
    if (options->positional.empty()) return usage("no command given");
    const std::string& command = options->positional[0];
    if (command == "compose") return compose(*options);
    if (command == "preview") return preview(*options);
    return usage("unknown command " + command);
}
