// ESC/POS bytes of every operation, the code page encoding and the sending of a job.
#include "printer/escpos.hpp"

#include <gtest/gtest.h>

#include "support/recording_connection.hpp"

namespace zuna::printer {
namespace {

using test::bytes;
using test::hex;
using test::RecordingConnection;
using test::WriteLog;

struct JobFixture : ::testing::Test {
    // Every RecordingConnection a test creates shares this log, so writes from any job in the test
    // land in the same place.
    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
    // pending() holds each appended command as its own string until a send.
    PrintJob job{std::make_unique<RecordingConnection>(log)};
};

using OperationBytes = JobFixture;

TEST_F(OperationBytes, EachOperationAppendsItsCommand) {
    struct Case {
        const char* name;
        // op returns the operation's status, so the loop can assert that each one succeeds.
        std::function<PrintStatus(PrintJob&)> op;
        std::vector<std::string> commands;
    };
    // set_size puts width minus one in the high nibble and height minus one in the low nibble: 2x2
    // gives 0x11, 1x2 gives 0x01. write_line appends the text and a line feed as two separate
    // entries, even for empty text.
    const std::vector<Case> cases = {
        {"initialize", [](PrintJob& j) { return j.initialize(); }, {bytes({0x1b, 0x40})}},
        {"page 1257",
         [](PrintJob& j) { return j.select_code_page(CodePage::Windows1257); },
         {bytes({0x1b, 0x74, 0x33})}},
        {"page 1251",
         [](PrintJob& j) { return j.select_code_page(CodePage::Windows1251); },
         {bytes({0x1b, 0x74, 0x2e})}},
        {"left", [](PrintJob& j) { return j.set_align(Align::Left); }, {bytes({0x1b, 0x61, 0})}},
        {"center",
         [](PrintJob& j) { return j.set_align(Align::Center); },
         {bytes({0x1b, 0x61, 1})}},
        {"right", [](PrintJob& j) { return j.set_align(Align::Right); }, {bytes({0x1b, 0x61, 2})}},
        {"bold on", [](PrintJob& j) { return j.set_bold(true); }, {bytes({0x1b, 0x45, 1})}},
        {"bold off", [](PrintJob& j) { return j.set_bold(false); }, {bytes({0x1b, 0x45, 0})}},
        {"size 1x1", [](PrintJob& j) { return j.set_size(1, 1); }, {bytes({0x1d, 0x21, 0x00})}},
        {"size 1x2", [](PrintJob& j) { return j.set_size(1, 2); }, {bytes({0x1d, 0x21, 0x01})}},
        {"size 2x2", [](PrintJob& j) { return j.set_size(2, 2); }, {bytes({0x1d, 0x21, 0x11})}},
        {"size 8x8", [](PrintJob& j) { return j.set_size(8, 8); }, {bytes({0x1d, 0x21, 0x77})}},
        {"feed", [](PrintJob& j) { return j.feed_line(); }, {bytes({0x1b, 0x64, 1})}},
        {"empty line", [](PrintJob& j) { return j.write_line(""); }, {"", bytes({0x1b, 0x64, 1})}},
        {"line without page",
         [](PrintJob& j) { return j.write_line("a-b"); },
         {"a-b", bytes({0x1b, 0x64, 1})}},
    };
    for (const Case& c : cases) {
        // A fresh job for each case limits pending() to that one operation's commands.
        PrintJob j(std::make_unique<RecordingConnection>(log));
        ASSERT_TRUE(c.op(j)) << c.name;
        EXPECT_EQ(j.pending(), c.commands) << c.name;
    }
}

TEST_F(OperationBytes, SizeOutsideOneToEightIsRefusedAndAppendsNothing) {
    // The same job is reused, so an empty pending() after each refusal shows that no refused size
    // appended anything.
    for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {9, 1}, {1, 9}, {-1, 2}}) {
        auto r = job.set_size(w, h);
        ASSERT_FALSE(r) << w << "x" << h;
        EXPECT_EQ(r.error().kind, PrintError::Kind::BadInput);
        EXPECT_TRUE(job.pending().empty());
    }
}

TEST_F(OperationBytes, CutAppendsFullCutThenSends) {
    ASSERT_TRUE(job.initialize());
    // initialize and the cut are written as two blocks, in order, and pending() is emptied once
    // they are sent.
    ASSERT_TRUE(job.cut_and_send());
    EXPECT_EQ(log->blocks,
              (std::vector<std::string>{bytes({0x1b, 0x40}), bytes({0x1d, 0x56, 0x41, 0})}));
    EXPECT_TRUE(job.pending().empty());
}

TEST(TextEncoding, CodePageTablesAndFallbackToUtf8) {
    struct Case {
        const char* text;
        std::optional<CodePage> page;
        std::string expected;
    };
    // With a page selected, characters in its table become one byte each, and the rest fall back
    // to their UTF-8 bytes (д under 1257, ą under 1251). The ASCII hyphen becomes 0xad in both
    // pages.
    const std::vector<Case> cases = {
        {"Kvito", CodePage::Windows1257, bytes({0x4b, 0x76, 0x69, 0x74, 0x6f})},
        {"ą", CodePage::Windows1257, bytes({0xe0})},
        {"Š", CodePage::Windows1257, bytes({0xd0})},
        {"€", CodePage::Windows1257, bytes({0x80})},
        {"--", CodePage::Windows1257, bytes({0xad, 0xad})},
        {"д", CodePage::Windows1257, bytes({0xd0, 0xb4})},
        {"ČėšąžĖ", CodePage::Windows1257, bytes({0xc8, 0xeb, 0xf0, 0xe0, 0xfe, 0xcb})},
        {"д", CodePage::Windows1251, bytes({0xe4})},
        {"Ё", CodePage::Windows1251, bytes({0xa8})},
        {"ą", CodePage::Windows1251, bytes({0xc4, 0x85})},
        {"№", CodePage::Windows1251, bytes({0xb9})},
        {"--", CodePage::Windows1251, bytes({0xad, 0xad})},
        // The soft hyphen is not in either table: it leaves as UTF-8.
        {"\u00ad", CodePage::Windows1257, bytes({0xc2, 0xad})},
        {"\u00ad", CodePage::Windows1251, bytes({0xc2, 0xad})},
        // Characters the published page leaves undefined stay UTF-8 (U+0081 is not mapped).
        {"\u0081", CodePage::Windows1257, bytes({0xc2, 0x81})},
        {"😀", CodePage::Windows1257, bytes({0xf0, 0x9f, 0x98, 0x80})},
        // Without a page everything is UTF-8, the hyphen included.
        {"a-ą", std::nullopt, bytes({0x61, 0x2d, 0xc4, 0x85})},
    };
    for (const Case& c : cases) {
        // Comparing hex strings gives readable failure output for byte differences.
        EXPECT_EQ(hex(encode_text(c.text, c.page)), hex(c.expected)) << c.text;
    }
}

TEST(TextEncoding, EveryDefinedByteOfBothPagesRoundTrips) {
    for (CodePage page : {CodePage::Windows1257, CodePage::Windows1251}) {
        int defined = 0;
        // Only bytes 0x80–0xff are checked; code_page_char returning 0 marks a byte the page
        // leaves undefined.
        for (int b = 0x80; b <= 0xff; ++b) {
            const char32_t c = code_page_char(page, static_cast<std::uint8_t>(b));
            if (c == 0) continue;
            ++defined;
            std::string utf8;
            // Hand-built UTF-8 for the mapped character, one to three bytes depending on its
            // value.
            if (c < 0x80) {
                utf8 = std::string(1, static_cast<char>(c));
            } else if (c < 0x800) {
                utf8 = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
            } else {
                utf8 = {static_cast<char>(0xe0 | (c >> 12)),
                        static_cast<char>(0x80 | ((c >> 6) & 0x3f)),
                        static_cast<char>(0x80 | (c & 0x3f))};
            }
            // Encoding the character again must yield the single byte it came from.
            EXPECT_EQ(encode_text(utf8, page), std::string(1, static_cast<char>(b)))
                << "byte " << b;
        }
        // Of the 128 high bytes, the 1257 page defines 116 and the 1251 page defines 127.
        EXPECT_EQ(defined, page == CodePage::Windows1257 ? 116 : 127);
    }
}

TEST(TextEncoding, InvalidUtf8BytesPassUnchanged) {
    // A lone 0xff and a truncated sequence ending in 0xc4 are copied as they are, while the valid
    // a is encoded normally.
    EXPECT_EQ(hex(encode_text("\xff"
                              "a\xc4",
                              CodePage::Windows1257)),
              "ff 61 c4");
}

TEST_F(JobFixture, WriteLineEncodesForTheSelectedPage) {
    ASSERT_TRUE(job.select_code_page(CodePage::Windows1257));
    ASSERT_TRUE(job.write_line("a-b"));
    // [0] is the page selection, [1] the text and [2] the feed.
    ASSERT_EQ(job.pending().size(), 3u);
    EXPECT_EQ(hex(job.pending()[1]), "61 ad 62");
    EXPECT_EQ(hex(job.pending()[2]), "1b 64 01");
    // initialize resets the printer, not the job's page.
    ASSERT_TRUE(job.initialize());
    ASSERT_TRUE(job.write_line("ą"));
    // [3] is the initialize command; the text at [4] is still encoded for 1257.
    EXPECT_EQ(hex(job.pending()[4]), "e0");
    EXPECT_EQ(job.code_page(), CodePage::Windows1257);
}

// A string literal with its embedded NUL bytes.
template <std::size_t N>
std::string raw(const char (&s)[N]) {
    // N counts the literal's terminating NUL, so dropping only that one keeps any NULs inside.
    return std::string(s, N - 1);
}

TEST_F(JobFixture, WriteLineNeutralisesControlCharactersButKeepsLineFeed) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Every byte below 0x20 except line feed becomes '?', as does 0x7f; tab and carriage return
    // are replaced too.
    const std::vector<Case> cases = {
        {raw("\x1bp\x00\x19"), "?p??"},  // ESC p opens the cash drawer
        {raw("a\x00"
             "b"),
         "a?b"},
        {raw("\x1dVA\x00"), "?VA?"},   // GS V cuts
        {raw("\x10\x04\x01"), "???"},  // DLE EOT asks for status
        {raw("a\tb\rc\x7f\x1f"), "a?b?c??"},
        {raw("line\nnext"), "line\nnext"},
    };
    for (const Case& c : cases) {
        PrintJob j(std::make_unique<RecordingConnection>(log));
        ASSERT_TRUE(j.write_line(c.text));
        // Only [0], the text entry, is checked, not the feed that follows it.
        EXPECT_EQ(hex(j.pending()[0]), hex(c.expected)) << hex(c.text);
    }
}

TEST_F(JobFixture, QrCodeIsFiveBlocksInOneCommand) {
    ASSERT_TRUE(job.print_qr("https://x.lt/?a=1"));
    ASSERT_EQ(job.pending().size(), 1u);
    const std::string data = "https://x.lt/?a=1";
    // The five blocks form one pending entry. The fourth block's length byte is the data length
    // plus 3, here 17 + 3 = 20.
    const std::string expected =
        bytes({0x1d, 0x28, 0x6b, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00}) +
        bytes({0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x43, 0x06}) +
        bytes({0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x45, 0x31}) +
        bytes({0x1d, 0x28, 0x6b, static_cast<unsigned>(data.size() + 3), 0x00, 0x31, 0x50, 0x30}) +
        data + bytes({0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30});
    EXPECT_EQ(hex(job.pending()[0]), hex(expected));
}

TEST_F(JobFixture, QrDataIsRawUtf8WithoutCodePageOrControlMapping) {
    ASSERT_TRUE(job.select_code_page(CodePage::Windows1257));
    const std::string data = "a-ą\x1b";
    ASSERT_TRUE(job.print_qr(data));
    // The check reads [1] because [0] is the page selection. The data follows the store header
    // byte for byte, with the hyphen, ą and ESC unchanged, and the next block's first byte comes
    // right after it.
    EXPECT_NE(job.pending()[1].find("\x31\x50\x30" + data + "\x1d"), std::string::npos);
}

TEST_F(JobFixture, QrStoreBlockLengthAndLimit) {
    struct Case {
        std::size_t length;
        bool accepted;
        unsigned pL, pH;
    };
    // The length field is the data length plus 3, split low byte first: 0 gives 3,0; 253 gives 256
    // = 0x00,0x01; 7089 gives 7092 = 0xb4,0x1b. 7090 is the first length refused.
    for (const Case& c :
         {Case{0, true, 0x03, 0x00}, Case{253, true, 0x00, 0x01}, Case{7089, true, 0xb4, 0x1b},
          Case{7090, false, 0, 0}, Case{100000, false, 0, 0}}) {
        PrintJob j(std::make_unique<RecordingConnection>(log));
        auto r = j.print_qr(std::string(c.length, 'x'));
        if (!c.accepted) {
            ASSERT_FALSE(r) << c.length;
            EXPECT_EQ(r.error().text(), "Input error: QR code data is too long (" +
                                            std::to_string(c.length) +
                                            "), its length should be smaller than 7090");
            EXPECT_TRUE(j.pending().empty());
            continue;
        }
        ASSERT_TRUE(r) << c.length;
        const std::string& command = j.pending().at(0);
        // The command is 9 bytes for the first block, 8 for each of the next two, the 8-byte store
        // header plus the data, then the final 8-byte block.
        EXPECT_EQ(command.size(), 9 + 8 + 8 + 8 + c.length + 8);
        // Offset 25 skips the first three blocks (9 + 8 + 8) to reach the store header.
        EXPECT_EQ(hex(command.substr(25, 8)),
                  hex(bytes({0x1d, 0x28, 0x6b, c.pL, c.pH, 0x31, 0x50, 0x30})))
            << c.length;
    }
}

TEST_F(JobFixture, SendWritesOneBlockPerCommandIncludingEmptyOnes) {
    ASSERT_TRUE(job.write_line(""));
    ASSERT_TRUE(job.feed_line());
    ASSERT_TRUE(job.send());
    EXPECT_EQ(log->blocks,
              (std::vector<std::string>{"", bytes({0x1b, 0x64, 1}), bytes({0x1b, 0x64, 1})}));
    EXPECT_TRUE(job.pending().empty());
    // Nothing pending: nothing written, success.
    ASSERT_TRUE(job.send());
    // The first send made three writes and the second made none.
    EXPECT_EQ(log->attempts, 3u);
}

TEST_F(JobFixture, SendStopsAtTheFirstFailedWriteAndKeepsPending) {
    // With fail_at at 2, the third write fails after two blocks are recorded.
    log->fail_at = 2;
    ASSERT_TRUE(job.initialize());
    ASSERT_TRUE(job.select_code_page(CodePage::Windows1257));
    ASSERT_TRUE(job.set_align(Align::Center));
    ASSERT_TRUE(job.write_line("x"));
    auto r = job.cut_and_send();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "IO error: device disconnected");
    EXPECT_EQ(log->blocks.size(), 2u);
    EXPECT_EQ(log->attempts, 3u);
    // All six commands stay pending (initialize, page, align, the text, its feed and the cut), the
    // two already written included.
    EXPECT_EQ(job.pending().size(), 6u);
}

}  // namespace
}  // namespace zuna::printer
