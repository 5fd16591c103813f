// Main window geometry kept between runs in window-state.json in the user's config directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuna::window_state {

// Logical units (physical pixels divided by the scale factor).
struct WindowState {
    double width = 1400;
    double height = 900;
    std::optional<double> x;
    std::optional<double> y;
    bool maximized = false;
    bool operator==(const WindowState&) const = default;
};

inline constexpr const char* kFileName = "window-state.json";

// What saving asks of the main window. Each query may fail (no answer).
class StateWindow {
  public:
    virtual ~StateWindow() = default;
    virtual std::optional<double> scale_factor() const = 0;
    virtual std::optional<bool> is_maximized() const = 0;
    // Inner (content) size and outer frame position, in physical pixels.
    virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() const = 0;
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() const = 0;
};

enum class WindowEvent { Resized, Moved, CloseRequested, Other };

// The state file inside the application's configuration directory, when there is one.
std::optional<std::filesystem::path> state_path(
    const std::optional<std::filesystem::path>& config_dir);

// The stored state with the limits applied, or the default state; never fails.
WindowState load(const std::optional<std::filesystem::path>& config_dir);

// Stores the window's current geometry (the stored restored geometry while maximized).
// Silent on every failure; the file is replaced whole, never torn.
void save(const StateWindow& window, const std::optional<std::filesystem::path>& config_dir);

// The window event handler that watch registers: saves on resize, move and close request.
void handle_event(const StateWindow& window, WindowEvent event,
                  const std::optional<std::filesystem::path>& config_dir);

// The file's text for a state, and the state a text holds (nothing when it does not decode).
std::string encode(const WindowState& state);
std::optional<WindowState> decode(std::string_view text);

}  // namespace zuna::window_state
