#include "frames/crc.h"

namespace frames {
namespace {

// T(i): eight steps of the reflected shift with polynomial 0xA001 applied to i.
constexpr std::uint16_t reflectedStep8(std::uint16_t value) {
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
    return value;
}

struct Tables {
    std::array<std::uint8_t, 256> lo{};
    std::array<std::uint8_t, 256> hi{};
};

constexpr Tables makeTables() {
    Tables t;
    for (int i = 0; i < 256; ++i) {
        const std::uint16_t v = reflectedStep8(static_cast<std::uint16_t>(i));
        t.lo[i] = static_cast<std::uint8_t>(v & 0xFF);
        t.hi[i] = static_cast<std::uint8_t>(v >> 8);
    }
    return t;
}

constexpr Tables kTables = makeTables();

// The first entries of the MODBUS standard's published tables: a guard against a wrong generator.
static_assert(kTables.lo[0] == 0x00 && kTables.lo[1] == 0xC1 && kTables.lo[2] == 0x81 &&
              kTables.lo[3] == 0x40 && kTables.lo[255] == 0x40);
static_assert(kTables.hi[0] == 0x00 && kTables.hi[1] == 0xC0 && kTables.hi[2] == 0xC1 &&
              kTables.hi[3] == 0x01 && kTables.hi[255] == 0x40);

}  // namespace

std::uint8_t GetCRCLo(std::uint8_t index) { return kTables.lo[index]; }
std::uint8_t GetCRCHi(std::uint8_t index) { return kTables.hi[index]; }

std::array<std::uint8_t, 2> CalcCRC(std::span<const std::uint8_t> bytes, std::size_t last) {
    std::uint8_t a = 0xFF;  // ends as the high byte
    std::uint8_t b = 0xFF;  // ends as the low byte
    for (std::size_t i = 0; i <= last && i < bytes.size(); ++i) {
        const std::uint8_t index = b ^ bytes[i];
        b = a ^ GetCRCLo(index);
        a = GetCRCHi(index);
    }
    return {a, b};
}

bool checkCRC(std::span<const std::uint8_t> frame) {
    const std::size_t n = frame.size();
    if (n < 3) return false;
    const auto r = CalcCRC(frame, n - 3);
    return frame[n - 2] == r[1] && frame[n - 1] == r[0];
}

}  // namespace frames
