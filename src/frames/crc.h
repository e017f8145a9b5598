#pragma once
// CRC-16 of MODBUS RTU (reflected polynomial 0xA001, start 0xFFFF), table method.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace frames {

// Table that feeds the register ending up as the CRC's low byte
// (the MODBUS standard's "auchCRCHi" table, despite its name).
std::uint8_t GetCRCLo(std::uint8_t index);
// Table that feeds the register ending up as the CRC's high byte ("auchCRCLo").
std::uint8_t GetCRCHi(std::uint8_t index);

// Check code over bytes 0..last inclusive. r[0] is the high byte, r[1] the low byte.
// Precondition: last < bytes.size().
std::array<std::uint8_t, 2> CalcCRC(std::span<const std::uint8_t> bytes, std::size_t last);

// Appends the check code of the whole frame, low byte first: that is the wire order.
template <typename Bytes>
void appendCRC(Bytes& frame) {
    const auto r = CalcCRC(std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()),
                           frame.size() - 1);
    frame.push_back(r[1]);
    frame.push_back(r[0]);
}

// Receiver's rule: the last two bytes are the low and high byte of the code over the rest.
// Frames shorter than 3 bytes never pass.
bool checkCRC(std::span<const std::uint8_t> frame);

}  // namespace frames
