// tarveno-module-sim: plays one or several 14-channel analog modules as MODBUS RTU slaves on a
// pty, a serial device or a TCP port, with optional deterministic faults, for manual tries and
// end-to-end tests.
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
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frames/crc.h"
#include "frames/mbap.h"
#include "line.h"
#include "module.h"
#include "tcp_link.h"

namespace {

constexpr int kExitBadOptions = 2;
constexpr std::size_t kMaxFrame = 256;  // the longest MODBUS RTU frame
// The module stores its baud in a 16-bit register, so 115200 and above cannot be held.
constexpr int kModuleBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};

// RS-485 addresses stations 1..247; more modules than that cannot all be told apart.
constexpr std::size_t kMaxModules = 247;

const char* const kUsage =
    "usage: tarveno-module-sim [--device PATH | --link PATH | --tcp [HOST:]PORT | --mbap [HOST:]PORT]\n"
    "                          [--station N | --stations LIST] [--baud B]\n"
    "                          [--no-pacing] [--drop P] [--corrupt P] [--delay MS] [--split N]\n"
    "                          [--noise N] [--burst MS] [--echo] [--seed S]\n"
    "                          [--channels V1,V2,...] [--channel-noise A]\n"
    "  --stations LIST  one module per station on the same line, e.g. 1,2,5 or 1-4,7; a station\n"
    "      given twice makes two modules there. Each answers its own station; station 0 makes\n"
    "      every module answer at once and the master gets their answers overlaid (bytewise OR),\n"
    "      which fails the check code. The k-th module (from 0) reads its channels k tenths up\n"
    "  --tcp [HOST:]PORT  listen on TCP (host 127.0.0.1 unless given, [::1]:PORT for IPv6)\n"
    "      instead of a pty: raw RTU frames, no MBAP header, as a serial device server in TCP\n"
    "      server mode. PORT 0 takes a free port; the 'device: tcp://HOST:PORT' line names it.\n"
    "      One master at a time: a second connection is accepted and closed at once\n"
    "  --mbap [HOST:]PORT  listen on TCP as a MODBUS TCP gateway with the modules on its line:\n"
    "      MBAP header, the unit id is the station. Unit 0 is a broadcast (writes reach every\n"
    "      module, nothing answers); a unit no module has gets the gateway's exception 0B, as\n"
    "      does an answer --corrupt spoils. --delay, --drop, --split and the pacing apply;\n"
    "      --echo, --noise and --burst do not. The 'device:' line names modbus-tcp://HOST:PORT\n"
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
    std::string tcpHost;
    int tcpPort = -1;  // -1: no --tcp or --mbap
    bool mbap = false;  // --mbap: a MODBUS TCP gateway
    std::vector<int> stations{1};
    bool stationGiven = false, stationsGiven = false;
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
    long collided = 0;
    long gateway = 0;  // --mbap: answered with the gateway's exception 0B
    long broadcasts = 0;  // --mbap: requests to unit 0, answered by nobody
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

// "1,2,5" or "1-4,7": stations in the order given, which is the order of the modules.
std::vector<int> parseStations(const std::string& text) {
    std::vector<int> stations;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view item = std::string_view(text).substr(from, comma - from);
        if (item.empty())
            badOptions(
                "--stations needs stations 1..247 separated by commas, e.g. 1,2,5 or "
                "1-4,7, not '" +
                text + "'");
        const std::size_t dash = item.find('-');
        const int first =
            static_cast<int>(parseInteger("--stations", item.substr(0, dash), 1, 247));
        const int last =
            dash == std::string_view::npos
                ? first
                : static_cast<int>(parseInteger("--stations", item.substr(dash + 1), first, 247));
        for (int station = first; station <= last; ++station) stations.push_back(station);
        if (stations.size() > kMaxModules)
            badOptions("--stations makes at most 247 modules, not '" + text + "'");
        if (comma == text.size()) break;
        from = comma + 1;
    }
    return stations;
}

// "[HOST:]PORT", an IPv6 host in brackets: "502", "0.0.0.0:502", "[::1]:502".
void parseTcp(const std::string& option, const std::string& text, Options& o) {
    std::string host = "127.0.0.1";
    std::string port = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find_first_of("[]:") != std::string::npos)
            host.clear();
        if (host.empty())
            badOptions(option + " needs [HOST:]PORT, an IPv6 host in brackets ([::1]:502), not '" +
                       text + "'");
    }
    o.tcpHost = host;
    if (o.tcpPort >= 0) badOptions("--tcp and --mbap exclude each other, and each is given once");
    o.tcpPort = static_cast<int>(parseInteger(option, port, 0, 65535));
    o.mbap = option == "--mbap";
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
        else if (arg == "--tcp" || arg == "--mbap")
            parseTcp(std::string(arg), value, o);
        else if (arg == "--station") {
            o.stations = {static_cast<int>(parseInteger(arg, value, 1, 247))};
            o.stationGiven = true;
        } else if (arg == "--stations") {
            o.stations = parseStations(value);
            o.stationsGiven = true;
        } else if (arg == "--baud")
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
    if (o.tcpPort >= 0 && (!o.device.empty() || !o.link.empty()))
        badOptions(std::string(o.mbap ? "--mbap" : "--tcp") + " excludes --device and --link");
    // A gateway answers whole ADUs over TCP: no echo of the line, no stray bytes between
    // answers, no adapter's latency timer.
    if (o.mbap && (o.echo || o.noise > 0 || o.burstMs > 0))
        badOptions("--mbap excludes --echo, --noise and --burst");
    if (o.stationGiven && o.stationsGiven)
        badOptions("--station and --stations exclude each other");
    return o;
}

// Bytes from a master at another speed are misread, and so is what the module sends back:
// deterministic nonsense of the answer's length that never passes the check code.
std::vector<std::uint8_t> garbled(std::vector<std::uint8_t> bytes) {
    for (auto& b : bytes) b = static_cast<std::uint8_t>(((b << 3) | (b >> 5)) ^ 0xA5);
    if (frames::checkCRC(bytes)) bytes.back() ^= 0x01;
    return bytes;
}

// Several modules driving the line at once. Two drivers fighting give bits neither sent; we
// let a 1 win (bytewise OR, a silent driver adding nothing), which keeps the burst as long as
// the longest answer and is predictable for a test. The master must never take it for a frame.
std::vector<std::uint8_t> overlaid(const std::vector<std::vector<std::uint8_t>>& answers) {
    std::vector<std::uint8_t> line;
    for (const auto& answer : answers) {
        if (answer.size() > line.size()) line.resize(answer.size(), 0);
        for (std::size_t i = 0; i < answer.size(); ++i) line[i] |= answer[i];
    }
    if (frames::checkCRC(line)) line.back() ^= 0x01;
    return line;
}

class Simulator {
public:
    Simulator(const Options& options, sim::Link& link, const sigset_t& waitMask)
        : m_o(options), m_link(link), m_waitMask(waitMask), m_rng(options.seed) {
        for (std::size_t k = 0; k < options.stations.size(); ++k) {
            sim::Module& module = m_modules.emplace_back(options.stations[k], options.baud);
            module.setFixedChannels(options.channels);
            // Each its own noise, yet the first module's readings stay those of a lone one.
            module.setChannelNoise(options.channelNoise,
                                   options.seed + static_cast<std::uint32_t>(k));
            module.setChannelOffset(static_cast<int>(k));
        }
    }

    void run();
    void report() const;

private:
    // A master may write any number as the baud; timing stays sane for nonsense like 0.
    static int timingBaud(int baud) { return std::max(baud, 300); }
    // The pace of what the master sends: its own speed where we see it, otherwise the first
    // module's (over TCP and on a device every request counts as arriving at the module's baud).
    int lineBaud() const {
        const auto peer = m_link.peerBaud();
        return timingBaud(peer && *peer > 0 ? *peer : m_modules.front().baud());
    }
    // RTU frames end with 3.5 character times of silence; at least 2 ms, since above about
    // 19200 baud that is shorter than the scheduling jitter of a desktop.
    std::chrono::microseconds frameSilence() const {
        const long long us = 35'000'000LL / lineBaud();
        return std::chrono::microseconds(std::max(us, 2000LL));
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    bool chance(double p) { return p > 0 && m_rng() < p * 4294967296.0; }
    // Sleeps, but wakes for SIGINT/SIGTERM; false when asked to stop.
    bool pause(std::chrono::microseconds d) const;
    void onFrame(const std::vector<std::uint8_t>& frame);
    // --mbap: one ADU from the master, as a gateway passes it to its line and answers it.
    void onAdu(const frames::mbap::Adu& adu);
    // One module's answer after --drop, --corrupt and --noise; empty when dropped.
    std::vector<std::uint8_t> withFaults(std::vector<std::uint8_t> answer);
    void echo(std::span<const std::uint8_t> bytes) {
        if (m_o.burstMs > 0)
            transmit(bytes, 1, lineBaud());  // held by the adapter like everything it hands over
        else
            m_link.send(bytes, lineBaud(), false);
    }
    // Sends bytes as `pieces` pieces 1 ms apart on the line; true when --burst held them back.
    bool transmit(std::span<const std::uint8_t> bytes, std::size_t pieces, int baud);

    const Options& m_o;
    sim::Link& m_link;
    const sigset_t& m_waitMask;
    std::vector<sim::Module> m_modules;
    std::mt19937 m_rng;
    Counts m_counts;
    frames::mbap::AduReader m_adus;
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
        // A master's bytes first: one that reconnects straight away leaves its old end behind.
        pollfd p[2] = {{m_link.fd(), POLLIN, 0}, {m_link.listenFd(), POLLIN, 0}};
        const timespec ts{0, static_cast<long>(wait.count()) * 1000};
        if (ppoll(p, 2, &ts, &m_waitMask) <= 0) continue;  // time-out, or a signal
        if (p[0].revents == 0) {
            if (p[1].revents != 0) {
                const int before = m_link.fd();
                m_link.acceptMaster();
                if (m_link.fd() != before) {  // a new master: nothing of the old one is a frame
                    frame.clear();
                    overlong = false;
                    m_adus.clear();
                }
            }
            continue;
        }
        const ssize_t n = read(m_link.fd(), chunk, sizeof chunk);
        if (n > 0 && m_o.mbap) {
            // ADUs are cut by their length, not by silence; one that is no MODBUS TCP loses the
            // stream its place, and what was held is dropped.
            m_adus.feed(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
            while (auto item = m_adus.next()) {
                if (item->kind == frames::mbap::AduReader::Item::Kind::Garbage)
                    ++m_counts.ignoredBadCrc;
                else
                    onAdu(item->adu);
            }
            continue;
        }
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
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // End of file, EIO or hang-up: the master is gone. A TCP link listens again; on a pty we
        // keep the master and wait for the next open, pausing since the hang-up stays signalled.
        frame.clear();
        overlong = false;
        m_adus.clear();
        m_link.masterGone();
        if (m_link.fd() >= 0) pause(std::chrono::milliseconds(10));
    }
}

void Simulator::onFrame(const std::vector<std::uint8_t>& frame) {
    if (m_o.echo) ++m_counts.echoed;  // handed back as it came in (run)
    if (frame.size() < 4 || !frames::checkCRC(frame)) {
        ++m_counts.ignoredBadCrc;  // a real slave stays silent on a damaged frame
        return;
    }
    ++m_counts.requests;
    // Every module hears the request; what they send goes on the line together.
    const auto peer = m_link.peerBaud();
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<sim::Module*> moved;
    long answers = 0;
    int paceBaud = 0;
    bool taken = false;
    for (sim::Module& module : m_modules) {
        if (peer && *peer != module.baud()) {
            // Work on a copy: a request the module cannot read must not change it.
            sim::Module copy = module;
            auto outcome = copy.handle(frame, seconds());
            if (outcome.answer.empty()) continue;
            taken = true;
            ++m_counts.wrongBaud;
            sent.push_back(garbled(std::move(outcome.answer)));
        } else {
            auto outcome = module.handle(frame, seconds());
            if (outcome.answer.empty()) continue;
            taken = true;
            if (outcome.settingsChanged) moved.push_back(&module);
            auto answer = withFaults(std::move(outcome.answer));
            if (answer.empty()) continue;
            sent.push_back(std::move(answer));
            ++answers;
        }
        if (paceBaud == 0) paceBaud = timingBaud(module.baud());
    }
    if (!taken) ++m_counts.otherStation;
    if (!sent.empty()) {
        if (sent.size() > 1) ++m_counts.collided;
        const auto line = sent.size() == 1 ? sent.front() : overlaid(sent);
        std::size_t pieces = 1;
        bool go = true;
        // Garbage from a wrong speed goes out as it comes; delay and split are the answers'.
        if (answers > 0) {
            if (m_o.delayMs > 0) {
                ++m_counts.delayed;
                go = pause(std::chrono::milliseconds(m_o.delayMs));
            }
            pieces = std::min<std::size_t>(m_o.split, line.size());
            if (pieces > 1) ++m_counts.split;
            m_counts.answers += answers;
        }
        if (go && transmit(line, pieces, paceBaud) && answers > 0) ++m_counts.burst;
    }
    // A settings write is answered with the old station at the old baud; only then it moves.
    for (sim::Module* module : moved) {
        module->adoptSettings();
        m_link.setBaud(module->baud());
    }
}

void Simulator::onAdu(const frames::mbap::Adu& adu) {
    const auto request = frames::mbap::rtuFrame(adu);
    ++m_counts.requests;
    // The gateway sends the request on its line; every module hears it.
    std::vector<std::vector<std::uint8_t>> answers;
    std::vector<sim::Module*> moved;
    for (sim::Module& module : m_modules) {
        auto outcome = module.handle(request, seconds());
        if (outcome.answer.empty()) continue;
        if (outcome.settingsChanged) moved.push_back(&module);
        answers.push_back(std::move(outcome.answer));
    }
    const auto adopt = [&] {
        for (sim::Module* module : moved) module->adoptSettings();
    };
    if (adu.unit == 0) {
        // A broadcast: carried out by every module, answered by none.
        ++m_counts.broadcasts;
        return adopt();
    }
    const int baud = timingBaud(m_modules.front().baud());
    std::vector<std::uint8_t> pdu;
    bool gatewayAnswers = false;
    if (answers.empty()) {
        ++m_counts.otherStation;
        gatewayAnswers = true;
    } else if (answers.size() > 1) {
        ++m_counts.collided;  // garbled on the line: the gateway heard no answer it could use
        gatewayAnswers = true;
    } else if (chance(m_o.drop)) {
        ++m_counts.dropped;  // a gateway that says nothing at all
        return adopt();
    } else if (chance(m_o.corrupt)) {
        ++m_counts.corrupted;  // the gateway checks the line's code and throws the answer away
        gatewayAnswers = true;
    } else {
        pdu.assign(answers.front().begin() + 1, answers.front().end() - 2);
        ++m_counts.answers;
    }
    if (gatewayAnswers) {
        // Exception 0B: the target device failed to respond.
        ++m_counts.gateway;
        pdu = {static_cast<std::uint8_t>(request[1] | 0x80), 0x0B};
    }
    // The request and the answer travel the gateway's line at the modules' pace first.
    bool go = true;
    if (m_o.pacing)
        go = pause(std::chrono::microseconds(
            (static_cast<long long>(request.size() + pdu.size() + 3) * 10'000'000LL) / baud));
    if (go && m_o.delayMs > 0) {
        ++m_counts.delayed;
        go = pause(std::chrono::milliseconds(m_o.delayMs));
    }
    if (go) {
        const auto out = frames::mbap::adu(adu.transaction, adu.unit, pdu);
        const std::size_t pieces = std::min<std::size_t>(m_o.split, out.size());
        if (pieces > 1) ++m_counts.split;
        for (std::size_t k = 0; k < pieces && go; ++k) {
            const std::size_t from = k * out.size() / pieces;
            const std::size_t to = (k + 1) * out.size() / pieces;
            if (k > 0) go = pause(std::chrono::milliseconds(1));
            if (go) m_link.send(std::span<const std::uint8_t>(out).subspan(from, to - from), baud, false);
        }
    }
    adopt();
}

std::vector<std::uint8_t> Simulator::withFaults(std::vector<std::uint8_t> answer) {
    if (chance(m_o.drop)) {
        ++m_counts.dropped;
        return {};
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
    return answer;
}

bool Simulator::transmit(std::span<const std::uint8_t> all, std::size_t pieces, int baud) {
    // 1 ms gaps stay well below the master's frame-end silence of about 10 ms.
    const auto gap = std::chrono::milliseconds(1);
    if (m_o.burstMs == 0) {
        for (std::size_t k = 0; k < pieces; ++k) {
            const std::size_t from = k * all.size() / pieces;
            const std::size_t to = (k + 1) * all.size() / pieces;
            if (k > 0) pause(gap);
            m_link.send(all.subspan(from, to - from), baud, m_o.pacing);
        }
        return false;
    }
    // A USB adapter hands received bytes to the computer only when its latency timer runs
    // out (FTDI: every 16 ms), and a device server sends what it gathered one TCP segment at a
    // time. The line keeps its own pace; the master sees, at each multiple of the period
    // (counted from our start), whatever has fully arrived by then.
    using Clock = std::chrono::steady_clock;
    const std::chrono::nanoseconds charTime(m_o.pacing ? 10'000'000'000LL / baud : 0);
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
        if (!m_link.send(all.subspan(sent, upTo - sent), baud, false)) return false;
        sent = upTo;
        ++writes;
    }
    return writes > 1 || boundary > arrived.back();
}

void Simulator::report() const {
    const Counts& c = m_counts;
    const auto* tcp = dynamic_cast<const sim::TcpLink*>(&m_link);
    std::printf(
        "counts: requests=%ld answers=%ld ignored-bad-crc=%ld wrong-baud=%ld other-station=%ld "
        "dropped=%ld corrupted=%ld delayed=%ld split=%ld noise=%ld burst=%ld echoed=%ld "
        "collided=%ld connections=%ld refused=%ld gateway=%ld broadcasts=%ld\n",
        c.requests, c.answers, c.ignoredBadCrc, c.wrongBaud, c.otherStation, c.dropped, c.corrupted,
        c.delayed, c.split, c.noise, c.burst, c.echoed, c.collided, tcp ? tcp->connections() : 0,
        tcp ? tcp->refused() : 0, c.gateway, c.broadcasts);
    const double now = seconds();
    for (std::size_t k = 0; k < m_modules.size(); ++k) {
        // The first module's line keeps its old name; further ones are numbered from 2.
        if (k == 0)
            std::printf("registers:");
        else
            std::printf("registers %zu:", k + 1);
        for (int i = 0; i < 16; ++i)
            std::printf(" %u", static_cast<unsigned>(m_modules[k].reg(i, now)));
        std::printf("\n");
    }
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

    std::unique_ptr<sim::Link> link;
    std::string error;
    bool opened = false;
    if (options.tcpPort >= 0) {
        auto tcp = std::make_unique<sim::TcpLink>(options.mbap ? "modbus-tcp://" : "tcp://");
        opened = tcp->listen(options.tcpHost, options.tcpPort, error);
        link = std::move(tcp);
    } else {
        auto line = std::make_unique<sim::Line>();
        opened = options.device.empty() ? line->openPty(options.baud, error)
                                        : line->openDevice(options.device, options.baud, error);
        link = std::move(line);
    }
    if (!opened) {
        std::fprintf(stderr, "tarveno-module-sim: %s\n", error.c_str());
        return 1;
    }
    if (!options.link.empty()) {
        struct stat st {};
        if (lstat(options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            unlink(options.link.c_str());
        if (symlink(link->name().c_str(), options.link.c_str()) != 0) {
            std::fprintf(stderr, "tarveno-module-sim: cannot link %s: %s\n", options.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::printf("device: %s\n", link->name().c_str());
    std::fflush(stdout);

    Simulator simulator(options, *link, waitMask);
    simulator.run();

    if (!options.link.empty()) unlink(options.link.c_str());
    simulator.report();
    return 0;
}
