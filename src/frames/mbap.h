#pragma once
// MODBUS TCP's framing (the MBAP header) as plain bytes: what a MODBUS TCP gateway takes in
// place of an RTU frame, and how its answers are cut out of the TCP stream.
//
//   transaction id (2) | protocol id (2, always 0) | length (2) | unit id (1) | PDU
//
// All fields big-endian; the length counts the unit id and the PDU. There is no check code:
// TCP carries the bytes intact, and a gateway checks the RTU line's code itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace frames::mbap {

inline constexpr std::size_t kHeaderSize = 7;
// The unit id and the longest PDU (253 bytes), as in RTU.
inline constexpr int kLongestLength = 254;
// The unit id and a function code at least.
inline constexpr int kShortestLength = 2;

using Bytes = std::vector<std::uint8_t>;

// One ADU as it came: its header fields and its PDU.
struct Adu {
    std::uint16_t transaction = 0;
    int unit = 0;
    Bytes pdu;
};

// The ADU a gateway takes for an RTU frame (station, PDU, check code): the check code dropped,
// the header in front. Empty when `rtu` is no whole frame with a good check code, so nothing a
// gateway would misread is ever sent.
Bytes requestAdu(std::span<const std::uint8_t> rtu, std::uint16_t transaction);
// The same for a PDU and a unit (the simulated gateway's answers).
Bytes adu(std::uint16_t transaction, int unit, std::span<const std::uint8_t> pdu);
// The RTU frame an ADU stands for: unit, PDU and the check code worked out here.
Bytes rtuFrame(const Adu& adu);

// Cuts the TCP stream into ADUs. Bytes that cannot begin an ADU (a protocol id other than 0,
// a length no PDU has) mean the stream has lost its place: everything held is given back as
// garbage, and reading starts afresh with the next bytes.
class AduReader {
public:
    struct Item {
        enum class Kind { Whole, Garbage } kind = Kind::Whole;
        Adu adu;      // Whole
        Bytes bytes;  // the ADU's bytes, or the garbage dropped
        int protocol = 0;
        int length = 0;
    };

    void feed(std::span<const std::uint8_t> bytes);
    // The next whole ADU or the garbage found; nothing while an ADU is still coming.
    std::optional<Item> next();
    std::size_t pending() const { return m_buffer.size(); }
    void clear() { m_buffer.clear(); }

private:
    Bytes m_buffer;
};

}  // namespace frames::mbap
