// libFuzzer target: JSON text -> receipt record -> printer bytes, with the invariants that
// must hold for any input a page could send.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer/memory_connection.hpp"
#include "printer/receipt/labels.hpp"
#include "printer/receipt/layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto json = zuna::json::parse(text);
    if (!json) return 0;
    (void)zuna::json::describe(*json);
    auto record = zuna::receipt::decode_receipt(*json);
    if (!record) {
        if (record.error().empty()) std::abort();
        return 0;
    }
    std::vector<std::string> blocks;
    zuna::printer::PrintJob job(std::make_unique<zuna::printer::MemoryConnection>(blocks));
    auto composed = zuna::receipt::compose_receipt(job, *record);
    if (!composed) {
        // Only too much QR data can stop a receipt that is composed in memory.
        if (!record->fiscal || !record->fiscal->qrUrl ||
            record->fiscal->qrUrl->size() < zuna::printer::kQrDataLimit || !blocks.empty()) {
            std::abort();
        }
        return 0;
    }
    if (blocks.empty() || blocks.back() != std::string("\x1d\x56\x41\x00", 4)) std::abort();
    // Text blocks never carry a control byte that the printer would take for a command.
    for (const std::string& b : blocks) {
        if (b.empty() || b[0] == 0x1b || b[0] == 0x1d) continue;
        for (unsigned char c : b) {
            if ((c < 0x20 && c != '\n') || c == 0x7f) std::abort();
        }
    }
    // Money lines are never shorter than the receipt line.
    if (zuna::receipt::char_count(zuna::receipt::money_line("", record->total)) < 48) std::abort();
    return 0;
}
