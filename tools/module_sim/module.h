#pragma once
// The 14-channel analog module as seen through its registers: pure logic, no I/O, no clock.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace sim {

inline constexpr int kRegisterCount = 256;
inline constexpr int kChannelCount = 14;
inline constexpr int kStationRegister = 4;
inline constexpr int kBaudRegister = 5;

struct Outcome {
    std::vector<std::uint8_t> answer;  // with check code; empty: the request was not for us
    bool settingsChanged =
        false;  // register 4 or 5 was written: call adoptSettings() after answering
};

class Module {
public:
    // Baud is kept as a plain 16-bit register value, so 57600 is the highest rate it can hold.
    Module(int station, int baud);

    // One request whose check code has already passed. `seconds` is the time since start,
    // which drives the channel values.
    Outcome handle(std::span<const std::uint8_t> request, double seconds);

    // A settings write is answered with the old station and at the old baud; only then
    // does the module take the new values from registers 4 and 5.
    void adoptSettings();

    // Channels that read a fixed raw value instead of the slow sine; unset ones keep the sine.
    void setFixedChannels(const std::array<std::optional<std::uint16_t>, kChannelCount>& values) {
        m_fixed = values;
    }
    // Every read of a channel the master has not written adds uniform noise in
    // [-amplitude, +amplitude] raw units, from its own generator, so a seed repeats a run.
    void setChannelNoise(int amplitude, std::uint32_t seed) {
        m_noise = amplitude;
        m_noiseRng.seed(seed);
    }

    // Several modules on one line read their channels this many tenths apart, so a test can
    // tell whose answer it got even on the sine.
    void setChannelOffset(int tenths) { m_offset = tenths; }

    int station() const { return m_station; }
    int baud() const { return m_baud; }
    // A register without the read noise (what the module holds).
    std::uint16_t reg(int index, double seconds) const;

private:
    std::vector<std::uint8_t> exception(std::uint8_t function, std::uint8_t code) const;
    // A register as a read answers it: with the noise on channels.
    std::uint16_t read(int index, double seconds);

    std::array<std::uint16_t, kRegisterCount> m_regs{};
    std::bitset<kChannelCount> m_pinned;  // channels the master wrote keep the written value
    std::array<std::optional<std::uint16_t>, kChannelCount> m_fixed{};
    int m_noise = 0;
    int m_offset = 0;
    std::mt19937 m_noiseRng;
    int m_station;
    int m_baud;
};

// Channel value in tenths: a slow sine around 10.0 times the channel number, ±5.0, 20 s period.
std::uint16_t channelValue(int channel, double seconds);

}  // namespace sim
