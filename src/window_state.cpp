// Window geometry persistence: file format, limits and the save rules.
#include "window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/json_value.hpp"

namespace zuna::window_state {
namespace {

namespace fs = std::filesystem;
using json::Json;

// load replaces a width or height below these minimums with the default. If either coordinate's
// magnitude exceeds kPositionLimit, both are dropped.
constexpr double kMinWidth = 400;
constexpr double kMinHeight = 300;
constexpr double kPositionLimit = 10000;

// Accepts plain numbers and big integers that json::to_f64 converts. Strings, booleans, null and
// failed conversions give nullopt.
std::optional<double> number(const Json& v) {
    if (v.is_number() || json::is_big_integer(v)) {
        auto d = json::to_f64(v);
        if (d) return *d;
    }
    return std::nullopt;
}

// Reads the five fields from an object (unknown keys skipped) or a five-element array.
std::optional<WindowState> from_json(const Json& v) {
    static constexpr std::array<const char*, 5> kKeys = {"width", "height", "x", "y", "maximized"};
    // A null pointer marks a key that the object lacks.
    std::array<const Json*, 5> values{};
    if (v.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto it = v.find(kKeys[i]);
            if (it != v.end()) values[i] = &*it;
        }
    } else if (v.is_array() && v.size() == 5) {
        for (std::size_t i = 0; i < 5; ++i) values[i] = &v[i];
    } else {
        return std::nullopt;
    }
    WindowState s;
    // Width, height and maximized are required. A missing or null x or y leaves that coordinate
    // unset.
    if (!values[0] || !values[1] || !values[4]) return std::nullopt;
    auto w = number(*values[0]);
    auto h = number(*values[1]);
    if (!w || !h || !values[4]->is_boolean()) return std::nullopt;
    s.width = *w;
    s.height = *h;
    s.maximized = values[4]->get<bool>();
    for (std::size_t i : {2u, 3u}) {
        auto& coordinate = i == 2 ? s.x : s.y;
        if (!values[i] || values[i]->is_null()) continue;
        // A coordinate that is present but not a number rejects the whole record.
        coordinate = number(*values[i]);
        if (!coordinate) return std::nullopt;
    }
    return s;
}

std::optional<WindowState> read_stored(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    // A missing path or unopenable file gives nullopt, and load then falls back to defaults.
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return decode(text.str());
}

std::string number_text(double v) {
    // The file is JSON: a value that is not finite cannot be written as a number.
    return std::isfinite(v) ? json::float_text(v) : "null";
}

// Replaces the file through a temporary file in the same folder, flushed before the rename,
// so that a crash or power loss leaves either the old or the new file.
void write_whole(const fs::path& path, const std::string& text) {
    // The temporary file sits beside the target so the rename stays within one file system.
    const fs::path tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A zero-byte write or any other error stops the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // fdatasync and close run even after a failed write, so the descriptor is always closed. Any
    // failure removes the temporary file and leaves the old file in place.
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

std::optional<fs::path> state_path(const std::optional<fs::path>& config_dir) {
    // An empty directory counts as none, so nothing is loaded or saved.
    if (!config_dir || config_dir->empty()) return std::nullopt;
    return *config_dir / kFileName;
}

std::string encode(const WindowState& s) {
    // An unset coordinate is written as null, which from_json reads back as unset. A non-finite
    // width or height is also written as null, and decode then rejects the file, because those
    // fields must be numbers.
    auto opt = [](const std::optional<double>& v) { return v ? number_text(*v) : "null"; };
    return "{\n  \"width\": " + number_text(s.width) + ",\n  \"height\": " + number_text(s.height) +
           ",\n  \"x\": " + opt(s.x) + ",\n  \"y\": " + opt(s.y) +
           ",\n  \"maximized\": " + (s.maximized ? "true" : "false") + "\n}";
}

std::optional<WindowState> decode(std::string_view text) {
    // Duplicate keys make parsing fail, so a record with two "width" keys is rejected.
    auto v = json::parse(text, {.reject_duplicate_keys = true});
    if (!v) return std::nullopt;
    return from_json(*v);
}

WindowState load(const std::optional<fs::path>& config_dir) {
    // The limits are applied after reading. A stored width of 200, for example, is replaced by the
    // default width.
    WindowState s = read_stored(state_path(config_dir)).value_or(WindowState{});
    if (s.width < kMinWidth) s.width = WindowState{}.width;
    if (s.height < kMinHeight) s.height = WindowState{}.height;
    if (s.x && s.y && (std::fabs(*s.x) > kPositionLimit || std::fabs(*s.y) > kPositionLimit)) {
        s.x.reset();
        s.y.reset();
    }
    return s;
}

void save(const StateWindow& window, const std::optional<fs::path>& config_dir) {
    const auto path = state_path(config_dir);
    if (!path) return;
    // A scale that cannot be read, is not finite or is not positive falls back to 1, so the
    // divisions below stay finite.
    double scale = window.scale_factor().value_or(1.0);
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;

    WindowState s;
    if (window.is_maximized().value_or(false)) {
        // The maximized size is not the one to restore: keep the stored restored geometry.
        if (auto stored = read_stored(path)) s = *stored;
        s.maximized = true;
    } else {
        const auto size = window.inner_size();
        if (!size) return;
        // Converts physical pixels to logical units: an inner size of 1600 by 1200 at scale 2 is
        // stored as 800 by 600.
        s.width = static_cast<double>(size->first) / scale;
        s.height = static_cast<double>(size->second) / scale;
        // If the position cannot be read, x and y stay unset and are saved as null.
        if (const auto pos = window.outer_position()) {
            s.x = static_cast<double>(pos->first) / scale;
            s.y = static_cast<double>(pos->second) / scale;
        }
        s.maximized = false;
    }
    std::error_code ignored;
    // Errors are ignored. If the folder cannot be created, the open in write_whole fails and
    // nothing is written.
    fs::create_directories(path->parent_path(), ignored);
    write_whole(*path, encode(s));
}

void handle_event(const StateWindow& window, WindowEvent event,
                  const std::optional<fs::path>& config_dir) {
    // Resize, move and close requests each rewrite the whole file. Other events do nothing.
    switch (event) {
        case WindowEvent::Resized:
        case WindowEvent::Moved:
        case WindowEvent::CloseRequested:
            save(window, config_dir);
            break;
        case WindowEvent::Other:
            break;
    }
}

}  // namespace zuna::window_state
