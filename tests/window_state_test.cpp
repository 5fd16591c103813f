// Window geometry persistence: the file's written form, the reading rules and the save rules.
#include "window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include "support/files.hpp"

namespace zuna::window_state {
namespace {

using zuna::test::read_file;

namespace fs = std::filesystem;

// A state with only a size: no position and not maximized.
WindowState sized(double width, double height) {
    return {width, height, std::nullopt, std::nullopt, false};
}

// The encoding of a default-constructed WindowState; whole numbers such as 1400 are written as
// 1400.0.
const char* kDefaultText =
    "{\n  \"width\": 1400.0,\n  \"height\": 900.0,\n  \"x\": null,\n  \"y\": null,\n"
    "  \"maximized\": false\n}";

// The main window as the shell would describe it; a missing answer is a failed query.
struct FakeWindow : StateWindow {
    // By default every query answers as an unmaximized 1400 by 900 window at scale 1 with no
    // position; setting a field to nullopt makes that query fail.
    std::optional<double> scale = 1.0;
    std::optional<bool> maximized = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::pair{1400u, 900u};
    std::optional<std::pair<std::int32_t, std::int32_t>> position;

    std::optional<double> scale_factor() const override { return scale; }
    std::optional<bool> is_maximized() const override { return maximized; }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() const override {
        return size;
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() const override {
        return position;
    }
};

// A configuration directory under a fresh temporary folder (not yet created).
class ConfigDir : public ::testing::Test {
  protected:
    // The pid and test name keep each run and each test in its own folder; removing it first
    // clears anything a previous run left behind.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("zuna-ws-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // dir is not created here; store or save creates it when needed.
        dir = root / "config" / "lt.zuna.virmena";
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes the text verbatim in binary mode, so load sees exactly these bytes.
    void store(const std::string& text) {
        fs::create_directories(dir);
        std::ofstream(dir / kFileName, std::ios::binary) << text;
    }
    std::string stored() const { return read_file(dir / kFileName); }

    fs::path root, dir;
};

// Each case checks the exact text and that decoding it gives back the same state;
// 1366.6666666666667 and 0.1 show that doubles are written with enough digits to round-trip.
TEST(WindowStateFormat, WrittenForm) {
    struct Case {
        WindowState state;
        const char* text;
    };
    const Case cases[] = {
        {{}, kDefaultText},
        {{1400, 900, 100, 50, false},
         "{\n  \"width\": 1400.0,\n  \"height\": 900.0,\n  \"x\": 100.0,\n  \"y\": 50.0,\n"
         "  \"maximized\": false\n}"},
        {{1400.5, 899.25, -8, std::nullopt, true},
         "{\n  \"width\": 1400.5,\n  \"height\": 899.25,\n  \"x\": -8.0,\n  \"y\": null,\n"
         "  \"maximized\": true\n}"},
        {{1366.6666666666667, 100, 0.1, 1e20, false},
         "{\n  \"width\": 1366.6666666666667,\n  \"height\": 100.0,\n  \"x\": 0.1,\n"
         "  \"y\": 1e20,\n  \"maximized\": false\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.state), c.text);
        EXPECT_EQ(decode(encode(c.state)), c.state);
    }
}

TEST(WindowStateFormat, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<WindowState> state;
    };
    // x and y may be absent, but width, height and maximized are required with the right types.
    // Duplicate or wrong-case keys, trailing non-space text and invalid UTF-8 all make decode
    // return nullopt.
    const Case cases[] = {
        {"written form", kDefaultText, WindowState{}},
        {"integers for floats", R"({"width": 800, "height": 600, "maximized": true})",
         WindowState{800, 600, std::nullopt, std::nullopt, true}},
        {"unknown keys skipped", R"({"width": 800, "zoom": [1, {}], "height": 600, "x": 5,
          "y": null, "maximized": false})",
         WindowState{800, 600, 5, std::nullopt, false}},
        {"array form", "[800, 600, 1, 2, true]", WindowState{800, 600, 1, 2, true}},
        {"array form with nulls", "[800, 600, null, null, false]", sized(800, 600)},
        {"array form too short", "[800, 600, null, null]", std::nullopt},
        {"missing maximized", R"({"width": 800, "height": 600})", std::nullopt},
        {"missing width", R"({"height": 600, "maximized": false})", std::nullopt},
        {"string for a number", R"({"width": "800", "height": 600, "maximized": false})",
         std::nullopt},
        {"string for a coordinate",
         R"({"width": 800, "height": 600, "x": "1", "maximized": false})", std::nullopt},
        {"number for the flag", R"({"width": 800, "height": 600, "maximized": 1})", std::nullopt},
        {"key given twice", R"({"width": 800, "width": 800, "height": 600, "maximized": false})",
         std::nullopt},
        {"keys are case-sensitive", R"({"Width": 800, "height": 600, "maximized": false})",
         std::nullopt},
        {"text after the object", std::string(kDefaultText) + " x", std::nullopt},
        {"white space after the object", std::string(kDefaultText) + " \t\r\n", WindowState{}},
        {"empty", "", std::nullopt},
        {"not an object", "true", std::nullopt},
        {"not UTF-8", "{\"width\": 800, \"height\": 600, \"maximized\": false, \"\xff\": 1}",
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.state) << c.name;
}

// load checks limits after decoding. A size of 399 by 299.5 falls back to the whole default, while
// 400 by 300 passes. When both coordinates are given, either one beyond ±10000 drops both, yet a
// lone x of 20000 with y null is kept. Text that fails to decode gives the default.
TEST_F(ConfigDir, LoadAppliesTheLimits) {
    struct Case {
        const char* text;
        WindowState loaded;
    };
    const Case cases[] = {
        {R"({"width": 399, "height": 299.5, "maximized": false})", sized(1400, 900)},
        {R"({"width": 400, "height": 300, "maximized": true})",
         {400, 300, std::nullopt, std::nullopt, true}},
        {R"({"width": 800, "height": 600, "x": 10000, "y": -10000, "maximized": false})",
         {800, 600, 10000, -10000, false}},
        {R"({"width": 800, "height": 600, "x": 10000.5, "y": 0, "maximized": false})",
         sized(800, 600)},
        {R"({"width": 800, "height": 600, "x": 0, "y": -10000.5, "maximized": false})",
         sized(800, 600)},
        {R"({"width": 800, "height": 600, "x": 20000, "y": null, "maximized": false})",
         {800, 600, 20000, std::nullopt, false}},
        {R"({"width": 800, "height": 600, "x": 1, "maximized": false} x)", {}},
    };
    for (const Case& c : cases) {
        store(c.text);
        EXPECT_EQ(load(dir), c.loaded) << c.text;
    }
}

// A missing file and a missing configuration directory both give the default; state_path is empty
// without a directory.
TEST_F(ConfigDir, LoadWithoutFileOrDirectoryGivesTheDefault) {
    EXPECT_EQ(load(dir), WindowState{});
    EXPECT_EQ(load(std::nullopt), WindowState{});
    EXPECT_FALSE(state_path(std::nullopt));
    EXPECT_EQ(state_path(dir), dir / "window-state.json");
}

// Physical pixels are divided by the scale: 2800×1800 at 2.0 becomes 1400×900, and the position
// 200,100 becomes 100,50.
TEST_F(ConfigDir, SaveWritesTheRestoredGeometryInLogicalUnits) {
    FakeWindow w;
    w.scale = 2.0;
    w.size = {{2800, 1800}};
    w.position = {{200, 100}};
    save(w, dir);  // creates the missing directories
    EXPECT_EQ(stored(),
              "{\n  \"width\": 1400.0,\n  \"height\": 900.0,\n  \"x\": 100.0,\n  \"y\": 50.0,\n"
              "  \"maximized\": false\n}");

    w.scale = std::nullopt;  // unknown scale counts as 1
    w.size = {{1000, 700}};
    w.position = {{-5, 7}};
    save(w, dir);
    EXPECT_EQ(decode(stored()), (WindowState{1000, 700, -5, 7, false}));

    w.position = std::nullopt;  // no position: both absent
    save(w, dir);
    EXPECT_EQ(decode(stored()), (WindowState{1000, 700, std::nullopt, std::nullopt, false}));

    w.size = std::nullopt;  // no size: nothing written
    w.position = {{1, 1}};
    save(w, dir);
    // The decoded file still matches the previous save, so save left it untouched.
    EXPECT_EQ(decode(stored()), (WindowState{1000, 700, std::nullopt, std::nullopt, false}));
}

// While maximized, save keeps the stored size and position and only sets the flag true; with no
// file it writes the default geometry instead.
TEST_F(ConfigDir, SaveWhileMaximizedKeepsTheStoredGeometry) {
    FakeWindow maximized;
    maximized.maximized = true;
    maximized.size = {{3840, 2160}};
    maximized.position = {{0, 0}};

    save(maximized, dir);  // no file yet
    EXPECT_EQ(stored(),
              "{\n  \"width\": 1400.0,\n  \"height\": 900.0,\n  \"x\": null,\n  \"y\": null,\n"
              "  \"maximized\": true\n}");

    // The stored text holds an unknown key and values that load would reject.
    store(R"({"width": 100, "height": 600.5, "x": 20000, "y": 3, "extra": 1, "maximized": false})");
    save(maximized, dir);  // no limits here: width 100 survives
    EXPECT_EQ(decode(stored()), (WindowState{100, 600.5, 20000, 3, true}));
    // The file is rewritten from the decoded state, so unknown keys are dropped.
    EXPECT_EQ(stored().find("extra"), std::string::npos);

    // Text that does not decode is treated like a missing file: the default geometry, now with
    // maximized true.
    store("garbage");
    save(maximized, dir);
    EXPECT_EQ(decode(stored()), (WindowState{1400, 900, std::nullopt, std::nullopt, true}));
}

// Only Resized, Moved and CloseRequested save. The directory is removed before each event, so the
// file exists only if that event wrote it.
TEST_F(ConfigDir, EventsThatSave) {
    FakeWindow w;
    w.size = {{900, 500}};
    for (auto [event, saves] : {std::pair{WindowEvent::Other, false},
                                {WindowEvent::Resized, true},
                                {WindowEvent::Moved, true},
                                {WindowEvent::CloseRequested, true}}) {
        fs::remove_all(dir);
        handle_event(w, event, dir);
        // The cast lets a failing event print as a number.
        EXPECT_EQ(fs::exists(dir / kFileName), saves) << static_cast<int>(event);
    }
}

// save swallows write errors: it does not throw, and the stored bytes still equal kDefaultText.
TEST_F(ConfigDir, FailedWritesAreSilentAndLeaveTheOldFileWhole) {
    store(kDefaultText);
    // A directory where the temporary file would go: the replacement cannot be written.
    fs::create_directories(dir / "window-state.json.tmp" / "x");
    FakeWindow w;
    w.size = {{1000, 700}};
    save(w, dir);
    EXPECT_EQ(stored(), kDefaultText);
    // Removing the blocking directory before the second scenario leaves it a plain failure of its
    // own.
    fs::remove_all(dir / "window-state.json.tmp");

    // The configuration path is a file: nothing can be created, nothing throws.
    fs::remove_all(root);
    fs::create_directories(root);
    // root/config becomes a regular file, so no directory can be created under it; save does
    // nothing and load gives the default.
    std::ofstream(root / "config") << "file";
    save(w, dir);
    EXPECT_EQ(load(dir), WindowState{});
}

}  // namespace
}  // namespace zuna::window_state
