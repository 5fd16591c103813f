// A printer connection for tests: records every block and can fail from a chosen write on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "printer/escpos.hpp"

namespace zuna::test {

struct WriteLog {
    std::vector<std::string> blocks;
    // Index of the first write that fails (0-based), and the error it returns.
    std::optional<std::size_t> fail_at;
    printer::PrintError failure = printer::PrintError::transport("device disconnected");
    std::size_t attempts = 0;

    std::string bytes() const {
        std::string all;
        for (const auto& b : blocks) all += b;
        return all;
    }
};

class RecordingConnection : public printer::PrinterConnection {
  public:
    explicit RecordingConnection(std::shared_ptr<WriteLog> log) : log_(std::move(log)) {}

    printer::PrintStatus write(std::string_view bytes) override {
        const std::size_t index = log_->attempts++;
        if (log_->fail_at && index >= *log_->fail_at) return err(log_->failure);
        log_->blocks.emplace_back(bytes);
        return {};
    }

  private:
    std::shared_ptr<WriteLog> log_;
};

// Hex of a byte string, "1b 40" style, for readable failures.
inline std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Bytes from a list of values, for expected command strings.
inline std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace zuna::test
