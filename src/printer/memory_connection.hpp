// A printer connection that keeps the blocks in memory: what the printer would receive.
#pragma once

#include <string>
#include <vector>

#include "printer/escpos.hpp"

namespace zuna::printer {

class MemoryConnection : public PrinterConnection {
  public:
    explicit MemoryConnection(std::vector<std::string>& blocks) : blocks_(blocks) {}

    PrintStatus write(std::string_view bytes) override {
        blocks_.emplace_back(bytes);
        return {};
    }

  private:
    std::vector<std::string>& blocks_;
};

}  // namespace zuna::printer
