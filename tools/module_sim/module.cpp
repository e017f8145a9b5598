/*
 * Answers MODBUS RTU requests on behalf of the simulated analog module. handle() filters by
 * station, checks each request's length and ranges, and builds either a normal answer or an
 * exception frame, each with a fresh check code. Reads go through read(), which adds noise on top
 * of reg(); reg() picks, per channel, the written value, a fixed value or the time-driven sine.
 * Writes to channels pin them to the written value. Writes to registers 4 and 5 only set
 * settingsChanged, and the caller calls adoptSettings() after the answer is sent.
 */
#include "module.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "frames/crc.h"

namespace sim {
namespace {

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;
constexpr std::uint8_t kIllegalValue = 0x03;
// Keeps the answer's byte count, 2 × count, within one byte: 125 gives 250.
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// MODBUS sends 16-bit fields high byte first (only the check code goes low byte first).
int field16(std::span<const std::uint8_t> f, std::size_t at) { return (f[at] << 8) | f[at + 1]; }

void push16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Registers 0 to 13 except 4 and 5, which hold station and baud. Those two never get the sine, a
// fixed value, noise or pinning.
bool isChannel(int index) {
    return index < kChannelCount && index != kStationRegister && index != kBaudRegister;
}

}  // namespace

// Example: channel 0 at 5 s gives phase π/2 and 100 + 50 = 150. The channel / 14 term spreads the
// 14 channels across one period.
std::uint16_t channelValue(int channel, double seconds) {
    const double phase = 2.0 * std::numbers::pi * (seconds / 20.0 + channel / 14.0);
    return static_cast<std::uint16_t>(std::lround(100.0 * (channel + 1) + 50.0 * std::sin(phase)));
}

Module::Module(int station, int baud) : m_station(station), m_baud(baud) {
    m_regs[kStationRegister] = static_cast<std::uint16_t>(station);
    m_regs[kBaudRegister] = static_cast<std::uint16_t>(baud);
}

std::uint16_t Module::reg(int index, double seconds) const {
    if (isChannel(index) && !m_pinned[index]) {
        // The offset is added after the source is chosen, and the result is masked to 16 bits. A
        // value of 100 with offset −200 becomes 65436, which reads as −100 when signed.
        const int value = m_fixed[index] ? *m_fixed[index] : channelValue(index, seconds);
        return static_cast<std::uint16_t>((value + m_offset) & 0xFFFF);
    }
    return m_regs[index];
}

std::uint16_t Module::read(int index, double seconds) {
    const std::uint16_t value = reg(index, seconds);
    // The generator advances only on noisy reads, so pinned and non-channel registers do not shift
    // the seeded sequence.
    if (m_noise == 0 || !isChannel(index) || m_pinned[index]) return value;
    // Plain modulo rather than a std distribution: the same seed gives the same values with
    // every standard library.
    const int noise = static_cast<int>(m_noiseRng() % (2u * m_noise + 1)) - m_noise;
    // Channels are signed tenths: noise moves the signed value and stops at its ends.
    const int noisy = std::clamp(static_cast<std::int16_t>(value) + noise, -32768, 32767);
    return static_cast<std::uint16_t>(noisy);
}

void Module::adoptSettings() {
    m_station = m_regs[kStationRegister];
    m_baud = m_regs[kBaudRegister];
}

std::vector<std::uint8_t> Module::exception(std::uint8_t function, std::uint8_t code) const {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(m_station & 0xFF),
                                  static_cast<std::uint8_t>(function | 0x80), code};
    frames::appendCRC(out);
    return out;
}

Outcome Module::handle(std::span<const std::uint8_t> f, double seconds) {
    Outcome outcome;
    // Besides its own address the module answers station 0, which the tool uses to find it.
    if (f.size() < 4 || (f[0] != 0 && f[0] != m_station)) return outcome;
    const std::uint8_t function = f[1];
    const std::size_t n = f.size();
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(m_station & 0xFF), function};

    switch (function) {
        case 3:
        case 4: {  // input and holding registers are the same table here
            // Eight bytes: station, function, address, count, check code.
            if (n != 8) return {exception(function, kIllegalValue)};
            const int address = field16(f, 2);
            const int count = field16(f, 4);
            if (count < 1 || count > kMaxReadCount) return {exception(function, kIllegalValue)};
            // Example: address 250 with count 10 reaches 260 and is refused, even though the count
            // is legal.
            if (address + count > kRegisterCount) return {exception(function, kIllegalAddress)};
            out.push_back(static_cast<std::uint8_t>(2 * count));
            for (int i = 0; i < count; ++i) push16(out, read(address + i, seconds));
            break;
        }
        case 6: {
            if (n != 8) return {exception(function, kIllegalValue)};
            const int address = field16(f, 2);
            if (address >= kRegisterCount) return {exception(function, kIllegalAddress)};
            m_regs[address] = static_cast<std::uint16_t>(field16(f, 4));
            if (isChannel(address)) m_pinned[address] = true;
            outcome.settingsChanged = address == kStationRegister || address == kBaudRegister;
            out.assign(f.begin(), f.end() - 2);  // the echo, but from our own station
            out[0] = static_cast<std::uint8_t>(m_station & 0xFF);
            break;
        }
        case 16: {
            if (n < 9) return {exception(function, kIllegalValue)};
            const int address = field16(f, 2);
            const int count = field16(f, 4);
            // Seven header bytes, 2 × count data bytes and two check bytes: count 2 gives a
            // 13-byte frame with byte count 4.
            if (count < 1 || count > kMaxWriteCount || f[6] != 2 * count ||
                n != 9 + static_cast<std::size_t>(2 * count))
                return {exception(function, kIllegalValue)};
            if (address + count > kRegisterCount) return {exception(function, kIllegalAddress)};
            for (int i = 0; i < count; ++i) {
                const int index = address + i;
                m_regs[index] = static_cast<std::uint16_t>(field16(f, 7 + 2 * i));
                if (isChannel(index)) m_pinned[index] = true;
                // m_station is unchanged here, so this answer still goes out under the old
                // station.
                if (index == kStationRegister || index == kBaudRegister)
                    outcome.settingsChanged = true;
            }
            push16(out, address);
            push16(out, count);
            break;
        }
        default:
            return {exception(function, kIllegalFunction)};
    }
    frames::appendCRC(out);
    outcome.answer = std::move(out);
    return outcome;
}

}  // namespace sim
