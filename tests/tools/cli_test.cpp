// The zuna-printer tool run as a child process: outputs, exit statuses and error texts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "printer/memory_connection.hpp"
#include "printer/receipt/layout.hpp"
#include "support/files.hpp"

namespace {

using zuna::test::read_file;

namespace fs = std::filesystem;

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and reaches the tool as one unchanged argument.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// status is the tool's exit code, or -1 when it did not exit normally, for example when a signal
// killed it; out and err hold its stdout and stderr as written.
struct Outcome {
    int status;
    std::string out, err;
};

class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name make the directory unique, so test binaries running side by
        // side never share the stdin, stdout and stderr files; TearDown deletes it.
        dir = fs::temp_directory_path() /
              ("zuna-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Goes through the shell with all three streams redirected to files in dir, so binary output
    // comes back byte for byte and an empty stdin_text still yields an empty, existing stdin file.
    Outcome run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
        std::ofstream(dir / "stdin", std::ios::binary) << stdin_text;
        std::string cmd = quoted(ZUNA_PRINTER_TOOL);
        for (const auto& a : args) cmd += " " + quoted(a);
        cmd += " <" + quoted(dir / "stdin") + " >" + quoted(dir / "stdout") + " 2>" +
               quoted(dir / "stderr");
        // std::system blocks until the command ends; the wait macros then split the raw status
        // into the exit code.
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"),
                read_file(dir / "stderr")};
    }

    fs::path dir;
};

const std::string kExample = ZUNA_TEST_DATA "/receipt-en.json";

// Gives the bytes the library itself sends for a JSON receipt: print_receipt gets a factory
// returning a MemoryConnection that appends each written block to blocks, and the blocks are
// joined in order. The value() calls expect the file to parse and decode.
std::string library_bytes(const std::string& json_path) {
    auto data =
        zuna::receipt::decode_receipt(zuna::json::parse(read_file(json_path)).value()).value();
    std::vector<std::string> blocks;
    auto r = zuna::receipt::print_receipt(
        data, 0, 0,
        [&](std::uint16_t,
            std::uint16_t) -> zuna::Result<std::unique_ptr<zuna::printer::PrinterConnection>,
                                           zuna::printer::PrintError> {
            return std::unique_ptr<zuna::printer::PrinterConnection>(
                std::make_unique<zuna::printer::MemoryConnection>(blocks));
        });
    EXPECT_TRUE(r);
    std::string all;
    for (const auto& b : blocks) all += b;
    return all;
}

// The tool's output must match the library's bytes whether the receipt comes from a path or from
// stdin via "-"; with --out the bytes go to the file and stdout stays empty.
TEST_F(Tool, ComposeReceiptWritesTheExactBytes) {
    const std::string expected = library_bytes(kExample);
    Outcome file = run({"compose", "receipt", kExample});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, expected);

    Outcome piped = run({"compose", "receipt", "-"}, read_file(kExample));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, expected);

    Outcome to_file = run({"compose", "receipt", kExample, "--out", (dir / "r.bin").string()});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(read_file(dir / "r.bin"), expected);
}

TEST_F(Tool, HexWritesOneLinePerBlock) {
    Outcome r = run(
        {"compose", "test-page", "--company", "Shop", "--time", "2026-03-05 09:07:02", "--hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    // One line per written block; an empty block still gives its own empty line, so the count and
    // indices follow the block sequence exactly.
    ASSERT_EQ(got.size(), 25u);
    EXPECT_EQ(got[0], "1b40");
    EXPECT_EQ(got[1], "1b7433");
    EXPECT_EQ(got[4], "53686f70");
    EXPECT_EQ(got[7], "");  // the empty line's text block
    EXPECT_EQ(got[15], "32303236ad3033ad30352030393a30373a3032");
    EXPECT_EQ(got[24], "1d564100");
}

// Each case sets the exit status (1 for input that can't be read or decoded, 2 for a usage error)
// and a required end of stderr; an empty ending matches any text, since every string ends with "".
TEST_F(Tool, FailuresAndUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        int status;
        std::string stderr_ends_with;
    };
    const fs::path out = dir / "never.bin";
    const Case cases[] = {
        {{"compose", "receipt", "-", "--out", out.string()},
         "{}",
         1,
         "missing field `companyName`\n"},
        {{"compose", "receipt", "-", "--out", out.string()},
         R"({"companyName": 5})",
         1,
         "invalid type: integer `5`, expected a string\n"},
        {{"compose", "receipt", "-", "--out", out.string()}, "{", 1, ""},
        {{"compose", "receipt", (dir / "missing.json").string(), "--out", out.string()}, "", 1, ""},
        {{"compose", "test-page", "--out", out.string()}, "", 2, ""},
        {{"compose", "test-page", "--company", "x", "--time", "yesterday"}, "", 2, ""},
        {{"compose"}, "", 2, ""},
        {{"compose", "receipt"}, "", 2, ""},
        {{"frobnicate"}, "", 2, ""},
        {{}, "", 2, ""},
        {{"compose", "receipt", kExample, "--bogus"}, "", 2, ""},
        {{"compose", "receipt", kExample, "--out"}, "", 2, ""},
        {{"preview", kExample}, "", 2, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        Outcome r = run(c.args, c.stdin_text);
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        EXPECT_TRUE(r.err.ends_with(c.stderr_ends_with)) << joined << r.err;
        // Each usage error must also print the usage text.
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: zuna-printer"), std::string::npos) << joined;
        }
        EXPECT_EQ(r.out, "") << joined;
        // Whatever the failure, --out must never create the file.
        EXPECT_FALSE(fs::exists(out)) << joined;
    }
}

// A QR URL of 7090 bytes is refused at build time: the tool exits 1 and stderr ends with the
// library's message after "Failed to build receipt:".
TEST_F(Tool, QrDataTooLongFailsWithThePageText) {
    auto record = zuna::json::parse(read_file(kExample)).value();
    record["fiscal"] = {{"qrUrl", std::string(7090, 'q')}};
    Outcome r = run({"compose", "receipt", "-"}, record.dump());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.ends_with("Failed to build receipt: Input error: QR code data is too long "
                        "(7090), its length should be smaller than 7090\n"))
        << r.err;
}

}  // namespace
