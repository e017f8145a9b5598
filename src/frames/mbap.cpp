/*
 * Wraps RTU frames or PDUs in MBAP headers, turns ADUs back into RTU frames with a fresh check
 * code, and cuts ADUs out of a TCP stream. AduReader keeps unread bytes in m_buffer: feed appends,
 * and each next call removes one whole ADU from the front, or everything held on a bad header.
 */
#include "frames/mbap.h"

#include "frames/crc.h"

namespace frames::mbap {

namespace {
void put16(Bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
int get16(const Bytes& in, std::size_t at) { return in[at] * 256 + in[at + 1]; }
}  // namespace

Bytes adu(std::uint16_t transaction, int unit, std::span<const std::uint8_t> pdu) {
    Bytes out;
    out.reserve(kHeaderSize + pdu.size());
    put16(out, transaction);
    put16(out, 0);
    // The length counts the unit byte and the PDU: a 5-byte PDU gives 6.
    put16(out, static_cast<int>(pdu.size()) + 1);
    out.push_back(static_cast<std::uint8_t>(unit));
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

Bytes requestAdu(std::span<const std::uint8_t> rtu, std::uint16_t transaction) {
    // Station, function, check code: four bytes at least; a PDU of 253 at most.
    if (rtu.size() < 4 || rtu.size() - 3 > kLongestLength - 1 || !checkCRC(rtu)) return {};
    // Drops the station byte and the two check bytes: the 8-byte request 01 03 00 04 00 02 plus
    // its code becomes unit 1 with PDU 03 00 04 00 02.
    return adu(transaction, rtu[0], rtu.subspan(1, rtu.size() - 3));
}

Bytes rtuFrame(const Adu& adu) {
    Bytes out;
    out.reserve(adu.pdu.size() + 3);
    out.push_back(static_cast<std::uint8_t>(adu.unit));
    out.insert(out.end(), adu.pdu.begin(), adu.pdu.end());
    appendCRC(out);
    return out;
}

void AduReader::feed(std::span<const std::uint8_t> bytes) { m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end()); }

std::optional<AduReader::Item> AduReader::next() {
    Item item;
    // The protocol id is known from four bytes on, the length from six: garbage is told as soon
    // as it can be, not when a header's worth has come.
    if (m_buffer.size() >= 4) item.protocol = get16(m_buffer, 2);
    if (m_buffer.size() >= 6) item.length = get16(m_buffer, 4);
    const bool badProtocol = m_buffer.size() >= 4 && item.protocol != 0;
    const bool badLength = m_buffer.size() >= 6 && (item.length < kShortestLength || item.length > kLongestLength);
    if (badProtocol || badLength) {
        item.kind = Item::Kind::Garbage;
        item.bytes = std::move(m_buffer);
        // The moved-from buffer is in an unspecified state; clear leaves it empty for the next
        // bytes.
        m_buffer.clear();
        return item;
    }
    if (m_buffer.size() < 6 || m_buffer.size() < 6 + static_cast<std::size_t>(item.length)) return std::nullopt;
    // Six bytes come before the unit id, then the length's bytes: a length of 6 takes 12 bytes,
    // and any later bytes wait for the next call.
    const std::size_t size = 6 + static_cast<std::size_t>(item.length);
    item.bytes.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(size));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(size));
    item.adu.transaction = static_cast<std::uint16_t>(get16(item.bytes, 0));
    item.adu.unit = item.bytes[6];
    item.adu.pdu.assign(item.bytes.begin() + kHeaderSize, item.bytes.end());
    return item;
}

}  // namespace frames::mbap
