#pragma once
// Reading answers from their compact hex text ("0103080FA..."): plain C++, no widgets.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace reply {

constexpr int kChannels = 14;

// The signed 16-bit register whose four hex characters start at `firstChar` (counted from 1).
// Characters beyond the end of the text are missing; a register entirely beyond it reads 0.
int registerAt(std::string_view rxHex, int firstChar);

// The registers of a read answer: station, function, byte count, N registers, check code.
// Nothing when the length gives no whole N from 1 to 14 (an exception answer, a frame too long).
std::optional<std::vector<int>> readAnswerRegisters(std::string_view rxHex);

// A register as an unsigned 16-bit value: a baud of 38400 is not -27136.
constexpr int unsignedRegister(int value) { return value & 0xFFFF; }

// Registers 4 and 5 of the module as a search answer carries them.
struct SearchAnswer {
    int station;
    int baud;
};
SearchAnswer searchAnswer(std::string_view rxHex);

// Station and baud that a communication-parameter write sent (function 16 from register 4,
// two words or more); nothing for any other frame.
struct WrittenParameters {
    int station;
    int baud;
};
std::optional<WrittenParameters> writtenParameters(std::span<const std::uint8_t> request);

// The module keeps its own station and baud in registers 4 and 5.
constexpr int kStationRegister = 4;
constexpr int kBaudRegister = 5;

// The module's station and baud as a read of registers 4 and 5 carries them (16-bit words,
// signed or not: a baud of 57600 is not -7936); nothing when the read has fewer than two.
struct ModuleSettings {
    int station;
    int baud;
};
std::optional<ModuleSettings> moduleSettings(const std::vector<int>& registersFromStation);

// Where `reg` stands among `count` registers read from `firstAddress`; nothing when the read
// did not cover it (a read from register 2 carries register 6 in its 5th word, not the station).
std::optional<int> registerIndex(int firstAddress, int count, int reg);

// The code of an exception answer (function with its high bit set, one code byte, check
// code); nothing for any other frame.
std::optional<int> exceptionCode(std::string_view rxHex);

}  // namespace reply
