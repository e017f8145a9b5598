/*
 * Decodes answer frames given as compact hex text, and write requests given as bytes, by fixed
 * positions; registerAt reads four hex characters through HexValue as a signed 16-bit value.
 */
#include "frames/reply_decode.h"

#include "frames/conversions.h"

namespace reply {

int registerAt(std::string_view rxHex, int firstChar) {
    const std::size_t start = static_cast<std::size_t>(firstChar - 1);
    // firstChar 7 takes characters 7..10, the first register after the six characters of station,
    // function and byte count; fewer than four left are read as they stand.
    if (firstChar < 1 || start >= rxHex.size()) return 0;
    return static_cast<int>(frames::HexValue(rxHex.substr(start, 4)));
}

std::optional<std::vector<int>> readAnswerRegisters(std::string_view rxHex) {
    // 5 bytes of frame around the registers: station, function, byte count and the check code.
    const int length = static_cast<int>(rxHex.size());
    // Ten characters are the five frame bytes and each register adds four: 18 characters give n =
    // 2.
    if (length < 14 || (length - 10) % 4 != 0) return std::nullopt;
    const int n = (length - 10) / 4;
    if (n > kChannels) return std::nullopt;
    std::vector<int> registers;
    registers.reserve(n);
    for (int i = 0; i < n; ++i) registers.push_back(registerAt(rxHex, 7 + 4 * i));
    return registers;
}

SearchAnswer searchAnswer(std::string_view rxHex) {
    return {registerAt(rxHex, 7), registerAt(rxHex, 11)};
}

std::optional<WrittenParameters> writtenParameters(std::span<const std::uint8_t> request) {
    // station, 16, address 00 04, count 00 N, byte count, words..., check code
    if (request.size() < 13 || request[1] != 16 || request[2] != 0 || request[3] != 4 ||
        request[5] < 2)
        return std::nullopt;
    // Byte 6 is the byte count, so the first two words sit at bytes 7-8 and 9-10; 13 bytes is that
    // plus the two check bytes.
    return WrittenParameters{request[7] * 256 + request[8], request[9] * 256 + request[10]};
}

std::optional<ModuleSettings> moduleSettings(const std::vector<int>& registersFromStation) {
    if (registersFromStation.size() < 2) return std::nullopt;
    return ModuleSettings{unsignedRegister(registersFromStation[0]), unsignedRegister(registersFromStation[1])};
}

std::optional<int> registerIndex(int firstAddress, int count, int reg) {
    const int index = reg - firstAddress;
    if (index < 0 || index >= count) return std::nullopt;
    return index;
}

std::optional<int> exceptionCode(std::string_view rxHex) {
    if (rxHex.size() != 10) return std::nullopt;
    const int function = static_cast<int>(frames::HexValue(rxHex.substr(2, 2))) & 0xFF;
    if ((function & 0x80) == 0) return std::nullopt;
    return static_cast<int>(frames::HexValue(rxHex.substr(4, 2))) & 0xFF;
}

}  // namespace reply
