/*
 * Reads 16-bit register values out of a module's answer held as hex text, four hex characters per
 * register. readAnswerRegisters splits a whole read answer into them, and searchAnswer takes the
 * first two.
 */
#include "reply/reply_decode.h"

#include "frames/conversions.h"

namespace reply {

int registerAt(std::string_view rxHex, int firstChar) {
    const std::size_t start = static_cast<std::size_t>(firstChar - 1);
    // A position before the text or past its end reads as 0.
    if (firstChar < 1 || start >= rxHex.size()) return 0;
    return static_cast<int>(frames::HexValue(rxHex.substr(start, 4)));
}

std::optional<std::vector<int>> readAnswerRegisters(std::string_view rxHex) {
    // 5 bytes of frame around the registers: station, function, byte count and the check code.
    const int length = static_cast<int>(rxHex.size());
    // A 22-character answer holds (22 - 10) / 4 = 3 registers, starting at characters 7, 11 and
    // 15.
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

}  // namespace reply
