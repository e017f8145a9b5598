// tarveno-module-sim: plays the 14-channel analog module as a MODBUS RTU slave on a pty or a
// serial device, with optional deterministic faults, for manual tries and end-to-end tests.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frames/crc.h"
#include "line.h"
#include "module.h"

namespace {

constexpr int kExitBadOptions = 2;
constexpr std::size_t kMaxFrame = 256;  // the longest MODBUS RTU frame
// The module stores its baud in a 16-bit register, so 115200 and above cannot be held.
constexpr int kModuleBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};

const char* const kUsage =
    "usage: tarveno-module-sim [--device PATH | --link PATH] [--station N] [--baud B]\n"
    "                          [--no-pacing] [--drop P] [--corrupt P] [--delay MS] [--split N]\n"
    "                          [--noise N] [--burst MS] [--echo] [--seed S]\n"
    "                          [--channels V1,V2,...] [--channel-noise A]\n"
    "  --echo  hand every request back before answering, as a two-wire RS-485 adapter does\n"
    "  --noise N  append N random bytes behind each answer\n"
    "  --channels V1,V2,...  fixed raw values (tenths, -32768..65535) for the channel registers\n"
    "      in order 0 1 2 3 6 7 ... 13, skipping 4 and 5 (station, baud): at most 12 values;\n"
    "      an empty value keeps that channel's slow sine, e.g. 250,,-100\n"
    "  --channel-noise A  add uniform noise in [-A, +A] tenths (0..10000) to every channel read,\n"
    "      from a generator seeded by --seed\n";

struct Options {
    std::string device;
    std::string link;
    int station = 1;
    int baud = 9600;
    bool pacing = true;
    double drop = 0;
    double corrupt = 0;
    int delayMs = 0;
    int split = 1;
    int noise = 0;
    int burstMs = 0;
    bool echo = false;
    std::uint32_t seed = 1;
    std::array<std::optional<std::uint16_t>, sim::kChannelCount> channels{};
    int channelNoise = 0;
};

struct Counts {
    long requests = 0, answers = 0, ignoredBadCrc = 0, wrongBaud = 0, otherStation = 0;
    long dropped = 0, corrupted = 0, delayed = 0, split = 0, noise = 0, burst = 0, echoed = 0;
};

volatile sig_atomic_t g_stop = 0;
void onStopSignal(int) { g_stop = 1; }

[[noreturn]] void badOptions(const std::string& message) {
    std::fprintf(stderr, "tarveno-module-sim: %s\n%s", message.c_str(), kUsage);
    std::exit(kExitBadOptions);
}

long long parseInteger(std::string_view option, std::string_view text, long long min,
                       long long max) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        badOptions(std::string(option) + " needs a whole number from " + std::to_string(min) +
                   " to " + std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

// The channel registers in the order --channels fills them: 4 and 5 hold the station and baud.
constexpr int kChannelRegisters[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13};

std::array<std::optional<std::uint16_t>, sim::kChannelCount> parseChannels(
    const std::string& text) {
    std::array<std::optional<std::uint16_t>, sim::kChannelCount> values{};
    std::size_t k = 0, from = 0;
    bool any = false;
    while (true) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        if (k == std::size(kChannelRegisters))
            badOptions("--channels takes at most 12 values (registers 0-3 and 6-13), not '" + text +
                       "'");
        const std::string_view item = std::string_view(text).substr(from, comma - from);
        if (!item.empty()) {
            // Signed tenths as the tool shows them, or the raw unsigned register.
            const long long value = parseInteger("--channels", item, -32768, 65535);
            values[kChannelRegisters[k]] = static_cast<std::uint16_t>(value & 0xFFFF);
            any = true;
        }
        ++k;
        if (comma == text.size()) break;
        from = comma + 1;
    }
    if (!any) badOptions("--channels needs at least one value, e.g. 250,251,252");
    return values;
}

double parseProbability(std::string_view option, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        badOptions(std::string(option) + " needs a probability from 0 to 1, not '" + text + "'");
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--no-pacing") {
            o.pacing = false;
            continue;
        }
        if (arg == "--echo") {
            o.echo = true;
            continue;
        }
        if (i + 1 >= argc) badOptions("unknown option or missing value: " + std::string(arg));
        const std::string value = argv[++i];
        if (arg == "--device")
            o.device = value;
        else if (arg == "--link")
            o.link = value;
        else if (arg == "--station")
            o.station = static_cast<int>(parseInteger(arg, value, 1, 247));
        else if (arg == "--baud")
            o.baud = static_cast<int>(parseInteger(arg, value, 1, 57600));
        else if (arg == "--drop")
            o.drop = parseProbability(arg, value);
        else if (arg == "--corrupt")
            o.corrupt = parseProbability(arg, value);
        else if (arg == "--delay")
            o.delayMs = static_cast<int>(parseInteger(arg, value, 0, 60000));
        else if (arg == "--split")
            o.split = static_cast<int>(parseInteger(arg, value, 1, 256));
        else if (arg == "--noise")
            o.noise = static_cast<int>(parseInteger(arg, value, 0, 256));
        else if (arg == "--burst")
            o.burstMs = static_cast<int>(parseInteger(arg, value, 0, 1000));
        else if (arg == "--channels")
            o.channels = parseChannels(value);
        else if (arg == "--channel-noise")
            o.channelNoise = static_cast<int>(parseInteger(arg, value, 0, 10000));
        else if (arg == "--seed")
            o.seed = static_cast<std::uint32_t>(parseInteger(arg, value, 0, UINT32_MAX));
        else
            badOptions("unknown option: " + std::string(arg));
    }
    if (std::find(std::begin(kModuleBauds), std::end(kModuleBauds), o.baud) ==
        std::end(kModuleBauds))
        badOptions("--baud must be one of 1200 2400 4800 9600 19200 38400 57600");
    if (!o.device.empty() && !o.link.empty()) badOptions("--device and --link exclude each other");
    return o;
}

// Bytes from a master at another speed are misread, and so is what the module sends back:
// deterministic nonsense of the answer's length that never passes the check code.
std::vector<std::uint8_t> garbled(std::vector<std::uint8_t> bytes) {
    for (auto& b : bytes) b = static_cast<std::uint8_t>(((b << 3) | (b >> 5)) ^ 0xA5);
    if (frames::checkCRC(bytes)) bytes.back() ^= 0x01;
    return bytes;
}

class Simulator {
public:
    Simulator(const Options& options, sim::Line& line, const sigset_t& waitMask)
        : m_o(options),
          m_line(line),
          m_waitMask(waitMask),
          m_module(options.station, options.baud),
          m_rng(options.seed) {
        m_module.setFixedChannels(options.channels);
        m_module.setChannelNoise(options.channelNoise, options.seed);
    }

    void run();
    void report() const;

private:
    // A master may write any number as the baud; timing stays sane for nonsense like 0.
    int timingBaud() const { return std::max(m_module.baud(), 300); }
    // RTU frames end with 3.5 character times of silence; at least 2 ms, since above about
    // 19200 baud that is shorter than the scheduling jitter of a desktop.
    std::chrono::microseconds frameSilence() const {
        const long long us = 35'000'000LL / timingBaud();
        return std::chrono::microseconds(std::max(us, 2000LL));
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    bool chance(double p) { return p > 0 && m_rng() < p * 4294967296.0; }
    // Sleeps, but wakes for SIGINT/SIGTERM; false when asked to stop.
    bool pause(std::chrono::microseconds d) const;
    void onFrame(const std::vector<std::uint8_t>& frame);
    void sendWithFaults(std::vector<std::uint8_t> answer);
    void echo(std::span<const std::uint8_t> bytes) {
        if (m_o.burstMs > 0)
            transmit(bytes, 1);  // held by the adapter like everything it hands over
        else
            m_line.send(bytes, timingBaud(), false);
    }
    // Sends bytes as `pieces` pieces 1 ms apart on the line; true when --burst held them back.
    bool transmit(std::span<const std::uint8_t> bytes, std::size_t pieces);

    const Options& m_o;
    sim::Line& m_line;
    const sigset_t& m_waitMask;
    sim::Module m_module;
    std::mt19937 m_rng;
    Counts m_counts;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

bool Simulator::pause(std::chrono::microseconds d) const {
    const timespec ts{static_cast<time_t>(d.count() / 1'000'000),
                      static_cast<long>(d.count() % 1'000'000) * 1000};
    ppoll(nullptr, 0, &ts, &m_waitMask);
    return !g_stop;
}

void Simulator::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> frame;
    bool overlong = false;
    Clock::time_point lastByte;
    std::uint8_t chunk[512];
    while (!g_stop) {
        auto wait = std::chrono::microseconds(100'000);
        if (!frame.empty() || overlong) {
            const auto quiet = Clock::now() - lastByte;
            if (quiet >= frameSilence()) {
                if (overlong)
                    ++m_counts.ignoredBadCrc;
                else
                    onFrame(frame);
                frame.clear();
                overlong = false;
                continue;
            }
            wait = std::chrono::duration_cast<std::chrono::microseconds>(frameSilence() - quiet) +
                   std::chrono::microseconds(1);
        }
        pollfd p{m_line.fd(), POLLIN, 0};
        const timespec ts{0, static_cast<long>(wait.count()) * 1000};
        if (ppoll(&p, 1, &ts, &m_waitMask) <= 0) continue;  // time-out, or a signal
        const ssize_t n = read(m_line.fd(), chunk, sizeof chunk);
        if (n > 0) {
            lastByte = Clock::now();
            // The master's own two-wire transceiver hears what it sends, as it sends it: the
            // echo comes back whatever the module makes of the request, before any answer, at
            // the pace the request came (a pty does not pace the master's side).
            if (m_o.echo) echo(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
            for (ssize_t i = 0; i < n; ++i) {
                if (frame.size() < kMaxFrame)
                    frame.push_back(chunk[i]);
                else
                    overlong = true;
            }
            continue;
        }
        if (n < 0 && errno == EAGAIN) continue;
        // EIO or hang-up: the master closed the slave. Keep the master and wait for the next
        // open; polling again at once would spin, as the hang-up stays signalled until then.
        frame.clear();
        overlong = false;
        pause(std::chrono::milliseconds(10));
    }
}

void Simulator::onFrame(const std::vector<std::uint8_t>& frame) {
    if (m_o.echo) ++m_counts.echoed;  // handed back as it came in (run)
    if (frame.size() < 4 || !frames::checkCRC(frame)) {
        ++m_counts.ignoredBadCrc;  // a real slave stays silent on a damaged frame
        return;
    }
    ++m_counts.requests;
    const auto peer = m_line.peerBaud();
    if (peer && *peer != m_module.baud()) {
        // Work on a copy: a request the module cannot read must not change it.
        sim::Module copy = m_module;
        const auto outcome = copy.handle(frame, seconds());
        if (outcome.answer.empty()) {
            ++m_counts.otherStation;
            return;
        }
        ++m_counts.wrongBaud;
        transmit(garbled(outcome.answer), 1);
        return;
    }
    auto outcome = m_module.handle(frame, seconds());
    if (outcome.answer.empty()) {
        ++m_counts.otherStation;
        return;
    }
    sendWithFaults(std::move(outcome.answer));
    if (outcome.settingsChanged) {
        m_module.adoptSettings();
        m_line.setBaud(m_module.baud());
    }
}

void Simulator::sendWithFaults(std::vector<std::uint8_t> answer) {
    if (chance(m_o.drop)) {
        ++m_counts.dropped;
        return;
    }
    if (chance(m_o.corrupt)) {
        answer[answer.size() - 1] ^= 0xFF;
        answer[answer.size() - 2] ^= 0xFF;
        ++m_counts.corrupted;
    }
    if (m_o.noise > 0) {
        for (int i = 0; i < m_o.noise; ++i) answer.push_back(static_cast<std::uint8_t>(m_rng()));
        if (frames::checkCRC(answer)) answer.back() ^= 0x01;  // the master must see a bad frame
        ++m_counts.noise;
    }
    if (m_o.delayMs > 0) {
        ++m_counts.delayed;
        if (!pause(std::chrono::milliseconds(m_o.delayMs))) return;
    }
    const std::size_t pieces = std::min<std::size_t>(m_o.split, answer.size());
    if (pieces > 1) ++m_counts.split;
    ++m_counts.answers;
    if (transmit(answer, pieces)) ++m_counts.burst;
}

bool Simulator::transmit(std::span<const std::uint8_t> all, std::size_t pieces) {
    // 1 ms gaps stay well below the master's frame-end silence of about 10 ms.
    const auto gap = std::chrono::milliseconds(1);
    if (m_o.burstMs == 0) {
        for (std::size_t k = 0; k < pieces; ++k) {
            const std::size_t from = k * all.size() / pieces;
            const std::size_t to = (k + 1) * all.size() / pieces;
            if (k > 0) pause(gap);
            m_line.send(all.subspan(from, to - from), timingBaud(), m_o.pacing);
        }
        return false;
    }
    // A USB adapter hands received bytes to the computer only when its latency timer runs
    // out (FTDI: every 16 ms). The line keeps its own pace; the master sees, at each multiple
    // of the period (counted from our start), whatever has fully arrived by then.
    using Clock = std::chrono::steady_clock;
    const std::chrono::nanoseconds charTime(m_o.pacing ? 10'000'000'000LL / timingBaud() : 0);
    std::vector<Clock::time_point> arrived(all.size());
    Clock::time_point t = Clock::now();
    for (std::size_t k = 0; k < pieces; ++k) {
        if (k > 0) t += gap;
        for (std::size_t i = k * all.size() / pieces; i < (k + 1) * all.size() / pieces; ++i)
            arrived[i] = t += charTime;
    }
    const std::chrono::nanoseconds period = std::chrono::milliseconds(m_o.burstMs);
    std::size_t sent = 0;
    int writes = 0;
    Clock::time_point boundary;
    while (sent < all.size()) {
        const auto since = arrived[sent] - m_start;
        boundary = m_start + (since + period - std::chrono::nanoseconds(1)) / period * period;
        // Woken late (a busy machine): release what the latest boundary passed would have.
        if (const auto now = Clock::now(); boundary < now)
            boundary = m_start + (now - m_start) / period * period;
        const auto wait = boundary - Clock::now();
        if (wait > wait.zero() &&
            !pause(std::chrono::duration_cast<std::chrono::microseconds>(wait)))
            return false;
        std::size_t upTo = sent;
        while (upTo < all.size() && arrived[upTo] <= boundary) ++upTo;
        if (!m_line.send(all.subspan(sent, upTo - sent), timingBaud(), false)) return false;
        sent = upTo;
        ++writes;
    }
    return writes > 1 || boundary > arrived.back();
}

void Simulator::report() const {
    const Counts& c = m_counts;
    std::printf(
        "counts: requests=%ld answers=%ld ignored-bad-crc=%ld wrong-baud=%ld other-station=%ld "
        "dropped=%ld corrupted=%ld delayed=%ld split=%ld noise=%ld burst=%ld echoed=%ld\n",
        c.requests, c.answers, c.ignoredBadCrc, c.wrongBaud, c.otherStation, c.dropped, c.corrupted,
        c.delayed, c.split, c.noise, c.burst, c.echoed);
    std::printf("registers:");
    const double now = seconds();
    for (int i = 0; i < 16; ++i) std::printf(" %u", static_cast<unsigned>(m_module.reg(i, now)));
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    // SIGINT/SIGTERM stay blocked except inside ppoll, so a stop can never slip in between
    // checking the flag and going to sleep.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::Line line;
    std::string error;
    const bool opened = options.device.empty()
                            ? line.openPty(options.baud, error)
                            : line.openDevice(options.device, options.baud, error);
    if (!opened) {
        std::fprintf(stderr, "tarveno-module-sim: %s\n", error.c_str());
        return 1;
    }
    if (!options.link.empty()) {
        struct stat st {};
        if (lstat(options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            unlink(options.link.c_str());
        if (symlink(line.devicePath().c_str(), options.link.c_str()) != 0) {
            std::fprintf(stderr, "tarveno-module-sim: cannot link %s: %s\n", options.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::printf("device: %s\n", line.devicePath().c_str());
    std::fflush(stdout);

    Simulator simulator(options, line, waitMask);
    simulator.run();

    if (!options.link.empty()) unlink(options.link.c_str());
    simulator.report();
    return 0;
}
