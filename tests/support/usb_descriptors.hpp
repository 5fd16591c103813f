// Raw USB descriptors for tests: configurations with interfaces and endpoints.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zuna::test {

using Bytes = std::vector<std::uint8_t>;

struct Endpoint {
    std::uint8_t address;
    std::uint8_t attributes = 2;  // bulk
};

struct Interface {
    std::uint8_t number = 0;
    std::uint8_t klass = 7;  // printer
    std::vector<Endpoint> endpoints;
    std::uint8_t alternate = 0;
};

inline constexpr Endpoint kBulkOut1{0x01};
inline constexpr Endpoint kBulkIn2{0x82};

// A configuration descriptor with these interface descriptors (and their endpoints), in order.
inline Bytes config_descriptor(std::initializer_list<Interface> interfaces,
                               std::uint8_t value = 1) {
    std::uint8_t count = 0;
    for (const auto& i : interfaces) count += i.alternate == 0 ? 1 : 0;
    Bytes out{9, 2, 0, 0, count, value, 0, 0xC0, 50};
    for (const auto& i : interfaces) {
        out.insert(out.end(), {9, 4, i.number, i.alternate,
                               static_cast<std::uint8_t>(i.endpoints.size()), i.klass, 1, 2, 0});
        for (const auto& e : i.endpoints) {
            out.insert(out.end(), {7, 5, e.address, e.attributes, 64, 0, 0});
        }
    }
    out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

// The usual printer: interface 0 of class 7 with bulk OUT 0x01 and bulk IN 0x82.
inline Bytes printer_config() {
    return config_descriptor({{0, 7, {kBulkOut1, kBulkIn2}}});
}

}  // namespace zuna::test
