// ESC/POS print jobs: every printer operation as its exact bytes, and the text encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zuna::printer {

struct PrintError {
    enum class Kind { Transport, BadInput };
    Kind kind = Kind::Transport;
    std::string message;

    static PrintError transport(std::string m) { return {Kind::Transport, std::move(m)}; }
    static PrintError bad_input(std::string m) { return {Kind::BadInput, std::move(m)}; }

    // "IO error: ..." or "Input error: ...": the form callers embed in their own messages.
    std::string text() const;
    bool operator==(const PrintError&) const = default;
};

using PrintStatus = Status<PrintError>;

// The byte sink of a print job: delivers one block to the printer.
class PrinterConnection {
  public:
    virtual ~PrinterConnection() = default;
    virtual PrintStatus write(std::string_view bytes) = 0;
};

enum class CodePage { Windows1257, Windows1251 };
enum class Align { Left, Center, Right };

// The ESC t parameter of a code page.
std::uint8_t esc_t_number(CodePage page);

// Encodes text for the printer: characters of the selected page become its byte, everything
// else leaves as UTF-8. Without a page the text is UTF-8 throughout.
std::string encode_text(std::string_view utf8, std::optional<CodePage> page);

// The character a code page byte prints, or 0 where the page has none (upper half only).
char32_t code_page_char(CodePage page, std::uint8_t byte);

// QR data of this many bytes or more cannot be stored by the printer.
inline constexpr std::size_t kQrDataLimit = 7090;

class PrintJob {
  public:
    explicit PrintJob(std::unique_ptr<PrinterConnection> connection);

    PrintStatus initialize();
    PrintStatus select_code_page(CodePage page);
    PrintStatus set_align(Align align);
    PrintStatus set_bold(bool on);
    PrintStatus set_size(int width, int height);
    // The text and then print-and-feed, as two commands. Control characters other than line
    // feed print as "?" so that a text can never smuggle a printer command in.
    PrintStatus write_line(std::string_view text);
    PrintStatus feed_line();
    PrintStatus print_qr(std::string_view data);
    // Full cut, then send.
    PrintStatus cut_and_send();
    // Writes each pending command as one block, in order; stops at the first failure and then
    // leaves the pending commands as they were.
    PrintStatus send();

    const std::vector<std::string>& pending() const { return pending_; }
    std::optional<CodePage> code_page() const { return code_page_; }

  private:
    PrintStatus push(std::string command);

    std::unique_ptr<PrinterConnection> connection_;
    std::vector<std::string> pending_;
    std::optional<CodePage> code_page_;
};

}  // namespace zuna::printer
