#include "engine/module_finder.h"

#include "common/byte_span.h"
#include "engine/module_line.h"
#include "frames/answer_shape.h"
#include "common/texts.h"
#include "frames/reply_decode.h"
#include "frames/scan_timing.h"
#include "serial/network_endpoint.h"

#include <cmath>

namespace {
constexpr int kQuickProbeMarginMs = 100;
const QString& kSearchTakesLine = texts::kLineTakenBySearch;
}  // namespace

int ModuleFinder::quickProbeTimeoutMs(int baud) {
    if (baud <= 0) return ModbusRequest::kDefaultTimeoutMs;
    const double characterMs = 10'000.0 / baud;
    return static_cast<int>(std::ceil((8 + 9 + 3.5) * characterMs)) + kQuickProbeMarginMs;
}

ModuleFinder::ModuleFinder(SerialControl& serial, ModbusMaster& master, QObject* parent)
    : QObject(parent), m_serial(serial), m_master(master) {}

void ModuleFinder::start(const SearchPlan& plan) {
    if (m_running) cancel();
    m_plan = plan;
    m_result = {};
    m_running = true;
    m_pass = 0;
    m_portIndex = 0;
    m_baudIndex = 0;
    m_portOpen = false;
    m_master.takeLine(this, kSearchTakesLine);
    if (m_plan.ports.empty() || !openPort(m_plan.ports[0], m_plan.usualBauds.empty() ? 9600 : m_plan.usualBauds[0])) {
        if (!advance()) return end();
    }
    probe();
}

void ModuleFinder::cancel() {
    if (!m_running) return;
    m_result.cancelled = true;
    if (m_pending) m_master.cancel(std::exchange(m_pending, 0));
    end();
}

bool ModuleFinder::openPort(int port, int baud) {
    // A port with a module found is that module's: the second pass leaves it alone, and a
    // gateway's, searched whole in the first.
    for (const FoundModule& found : m_result.found)
        if (found.port == port) return false;
    if (m_pass > 0 && NetworkEndpoint::isGatewayName(m_serial.deviceName(port))) return false;
    m_master.takeLine(this, kSearchTakesLine);
    if (m_serial.portOpen()) m_serial.setPortOpen(false);
    m_portOpen = false;
    m_garbled = 0;
    if (!m_serial.setCommPort(port) || !m_serial.setSettings(lineSettingsFor(baud))) return false;
    if (!m_serial.setPortOpen(true)) {
        m_result.unopened[port] = m_serial.lastOpenFailure();
        return false;
    }
    m_result.unopened.erase(port);
    m_portOpen = true;
    m_gateway = NetworkEndpoint::isGatewayName(m_serial.deviceName(port));
    m_unit = 0;
    emit looking(port, baud);
    return true;
}

bool ModuleFinder::advance() {
    for (;;) {
        const std::vector<int>& bauds = m_pass == 0 ? m_plan.usualBauds : m_plan.otherBauds;
        if (m_portOpen && !m_gateway && m_baudIndex + 1 < bauds.size()) {
            ++m_baudIndex;
            m_garbled = 0;
            m_master.takeLine(this, kSearchTakesLine);
            if (!m_serial.setSettings(lineSettingsFor(bauds[m_baudIndex]))) continue;
            emit looking(m_plan.ports[m_portIndex], bauds[m_baudIndex]);
            return true;
        }
        // The next port, at the pass's first baud.
        m_baudIndex = 0;
        if (m_portOpen || m_portIndex < m_plan.ports.size()) ++m_portIndex;
        if (m_portIndex >= m_plan.ports.size()) {
            // Nothing at the usual bauds: the ports once more, at the others.
            if (m_pass > 0 || m_plan.otherBauds.empty() || (!m_result.found.empty() && !m_plan.all)) return false;
            m_pass = 1;
            m_portIndex = 0;
            m_portOpen = false;
            if (openPort(m_plan.ports[0], m_plan.otherBauds[0])) return true;
            continue;
        }
        const std::vector<int>& next = m_pass == 0 ? m_plan.usualBauds : m_plan.otherBauds;
        if (next.empty()) return false;
        if (openPort(m_plan.ports[m_portIndex], next[0])) return true;
        m_portOpen = false;
    }
}

void ModuleFinder::probe() {
    if (!m_running) return;
    const std::vector<int>& bauds = m_pass == 0 ? m_plan.usualBauds : m_plan.otherBauds;
    ModbusRequest request = ModbusRequest::read(m_gateway ? m_unit : 0, reply::kStationRegister, 2);
    request.timeoutMs = m_gateway ? frames::gatewayScanTimeoutMs()
                        : m_pass == 0 ? m_plan.usualTimeoutMs
                                      : quickProbeTimeoutMs(bauds[m_baudIndex]);
    request.label = m_gateway ? QStringLiteral("搜索 COM%1 单元%2").arg(m_plan.ports[m_portIndex]).arg(m_unit)
                              : QStringLiteral("搜索 COM%1 %2").arg(m_plan.ports[m_portIndex]).arg(bauds[m_baudIndex]);
    const quint64 id = m_master.submit(request, [this](const ModbusReply& r) {
        m_pending = 0;
        answered(r);
    }, this);
    if (m_running && !m_pending && id) m_pending = id;
}

void ModuleFinder::answered(const ModbusReply& r) {
    if (!m_running) return;
    const std::vector<int>& bauds = m_pass == 0 ? m_plan.usualBauds : m_plan.otherBauds;
    const int port = m_plan.ports[m_portIndex];
    const int baud = bauds[m_baudIndex];
    switch (r.outcome) {
        case ReplyOutcome::Answered:
        case ReplyOutcome::Exception: {
            FoundModule found{port, baud};
            // An exception answer carries no registers, but a module gave it at this baud.
            if (const auto settings = reply::moduleSettings(r.registers)) {
                found.station = settings->station;
                found.baudRegister = settings->baud;
            }
            if (m_gateway && found.station < 0) found.station = m_unit;
            m_result.found.push_back(found);
            if (!m_plan.all) return end();
            // The rest of this port is that module's; on to the next port.
            m_baudIndex = bauds.size();
            break;
        }
        case ReplyOutcome::CheckFailed:
            // Two answers laid over each other keep the answer's length and function and
            // garble the rest, every time; bytes heard at a wrong baud look nothing like it.
            if (r.answerFrame.size() == 9 && static_cast<unsigned char>(r.answerFrame[1]) == 0x03 &&
                ++m_garbled < 2)
                return probe();  // once is noise
            if (m_garbled >= 2) m_result.several.emplace_back(port, baud);
            break;
        case ReplyOutcome::Cancelled: return;
        case ReplyOutcome::Timeout:
        case ReplyOutcome::GatewayNoResponse:
        case ReplyOutcome::GatewayPathUnavailable:
            // Nobody at this unit behind the gateway: the next one.
            if (m_gateway && m_unit < ModbusRequest::kHighestStation) {
                ++m_unit;
                return probe();
            }
            break;
        case ReplyOutcome::LineLost:
        case ReplyOutcome::LineTaken:
            // The port went away under the search: the next one is tried.
            m_portOpen = false;
            m_result.unopened[port] = SerialControl::OpenFailure::NoDevice;
            break;
        default: break;
    }
    if (!advance()) return end();
    probe();
}

void ModuleFinder::end() {
    m_running = false;
    m_pending = 0;
    // A module found keeps its line open at the baud it answered; otherwise nothing stays open.
    if (m_result.found.empty() && m_serial.portOpen()) m_serial.setPortOpen(false);
    emit finished(m_result);
}

QString searchFailureText(const SerialControl& serial, const SearchResult& result) {
    const QString several = result.several.empty() ? QString() : QLatin1Char('\n') + texts::severalModulesAnswer();
    if (result.unopened.empty()) return texts::kModuleNotFound + several;
    // "未找到模块！" alone would hide that some ports were never searched.
    QStringList ports;
    bool notPermitted = false;
    for (const auto& [port, why] : result.unopened) {
        ports << portWithReason(serial, port, why);
        notPermitted = notPermitted || why == SerialControl::OpenFailure::NoPermission;
    }
    QString text = texts::kModuleNotFound + QLatin1Char('\n') + texts::portsNotOpened(ports.join('\n'));
    if (notPermitted) text += QLatin1Char('\n') + texts::permissionRemedy();
    return text + several;
}
