#include "scheduling/module_search.h"

#include "engine/module_finder.h"

#include "frames/request_frames.h"
#include "frames/scan_timing.h"
#include "serial/network_endpoint.h"
#include "scheduling/poll_interval.h"
#include "scheduling/request_sender.h"
#include "scheduling/port_manager.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLastPort = 16;

}  // namespace

void ModuleSearch::onSearchClicked() {
    m_ports.stopWatching();
    // The search switches ports and bauds: another client's requests (the bus window's) end
    // now, said as such, rather than go out on a port they were not meant for.
    m_ctx.master.takeLine(m_ctx.owner, texts::kLineTakenBySearch);
    m_ctx.timers.Timer3->setInterval(pollIntervalMs(m_ctx.client.pollIntervalText()));
    m_ctx.timers.Timer3->start();
    m_ctx.state.QueuedCmd = Queued::Search;
    m_ctx.state.SearchStep = 0;
    m_ctx.state.SearchPort = 0;
    m_ctx.state.SearchPass = 0;
    m_ctx.state.SearchUnit = -1;
    m_unopened.clear();
    m_overlapped = false;
    m_ctx.client.setEnabled(Control::BaudList, false);
    m_ctx.client.setEnabled(Control::PortList, false);
    m_ctx.client.setEnabled(Control::Open, false);
}

void ModuleSearch::noteDamaged(const QByteArray& bytes) {
    if (!running() || m_ctx.state.PendingReq != Pending::SearchProbe) return;
    // Two answers to the probe laid over each other keep its length and function; bytes heard
    // at a wrong baud look nothing like it.
    if (bytes.size() != 9 || static_cast<unsigned char>(bytes[1]) != 0x03 || bytes[2] != 4) return;
    if (!m_overlapped) {
        m_overlapPort = m_ctx.state.SearchPort;
        m_overlapBaud = m_ctx.state.SearchBaud;
    }
    m_overlapped = true;
}

void ModuleSearch::endByCommand() {
    if (!running()) return;
    m_ctx.state.SearchUnit = -1;
    m_ctx.timers.Timer3->stop();
    m_ctx.state.QueuedCmd = Queued::None;
    releaseControls();
}

void ModuleSearch::releaseControls() {
    m_ctx.client.setEnabled(Control::PortList, true);
    m_ctx.client.setEnabled(Control::BaudList, true);
    m_ctx.client.setEnabled(Control::Open, !m_ctx.serial.portOpen() || !m_ctx.client.isEnabled(Control::Close));
}

void ModuleSearch::searchTick() {
    auto& state = m_ctx.state;
    if (state.QueuedCmd != Queued::Search || state.PendingReq != Pending::None) return;
    state.TimeoutCount = 0;
    if (state.SearchUnit >= 0) return probeNextUnit();
    const frames::Frame probe = frames::searchProbeFrame();
    auto& serial = m_ctx.serial;

    if (state.SearchStep == 0) {
        if (!probeNextPort()) return endFruitless();
        if (state.SearchUnit >= 0) return probeNextUnit();
    } else {
        state.SearchBaud = passBauds().value(state.SearchStep);
        m_ctx.client.showPortStatus(QStringLiteral("COM%1 %2").arg(state.SearchPort).arg(state.SearchBaud));
        if (!serial.setSettings(PortManager::settingsFor(state.SearchBaud))) {
            state.SearchStep = 0;  // this port is no use at that baud: on to the next one
            return;
        }
    }
    const int timeoutMs = state.SearchPass == 0 ? ModbusRequest::kDefaultTimeoutMs
                                                : ModuleFinder::quickProbeTimeoutMs(state.SearchBaud.toInt());
    if (!m_sender.submit(toBytes(probe), Pending::SearchProbe,
                         QStringLiteral("搜索 COM%1 %2").arg(state.SearchPort).arg(state.SearchBaud), timeoutMs)) {
        // The port went away under the search: the next tick tries the next port.
        state.SearchStep = 0;
        return;
    }
    const int bauds = static_cast<int>(passBauds().size());
    state.SearchStep = (state.SearchStep + 1) % std::max(bauds, 1);
    m_ctx.client.showRequest(spacedHexText(probe));
    state.RxHex.clear();
}

void ModuleSearch::probeIfDue() {
    if (running() && (m_ctx.state.SearchPass > 0 || m_ctx.state.SearchUnit >= 0)) searchTick();
}

void ModuleSearch::probeNextUnit() {
    auto& state = m_ctx.state;
    if (state.SearchUnit > ModbusRequest::kHighestStation) {
        // Every unit asked: on to the next port.
        state.SearchUnit = -1;
        state.SearchStep = 0;
        return searchTick();
    }
    const int unit = state.SearchUnit++;
    // Registers 4 and 5, the station and the baud, as the probe to station 0 asks.
    const ModbusRequest probe = ModbusRequest::read(unit, 4, 2);
    const QByteArray frame = probe.frame();
    m_ctx.client.showPortStatus(QStringLiteral("COM%1 单元%2").arg(state.SearchPort).arg(unit));
    if (!m_sender.submit(frame, Pending::SearchProbe, QStringLiteral("搜索 COM%1 单元%2").arg(state.SearchPort).arg(unit),
                         frames::gatewayScanTimeoutMs())) {
        state.SearchUnit = -1;  // the port went away under the search: the next tick tries the next port
        state.SearchStep = 0;
        return;
    }
    m_ctx.client.showRequest(QString::fromLatin1(frame.toHex(' ').toUpper()) + QLatin1Char(' '));
    state.RxHex.clear();
}

QStringList ModuleSearch::passBauds() const {
    static const QStringList first{QStringLiteral("9600"), QStringLiteral("19200")};
    if (m_ctx.state.SearchPass == 0) return first;
    QStringList others;
    for (const QString& baud : m_ctx.client.baudList())
        if (!first.contains(baud)) others << baud;
    return others;
}

bool ModuleSearch::probeNextPort() {
    auto& state = m_ctx.state;
    for (;;) {
        const QStringList bauds = passBauds();
        if (!bauds.isEmpty() && openNextPort(bauds.first())) return true;
        if (state.SearchPass > 0) return false;
        // Nothing at the usual bauds: the ports once more, at the others.
        state.SearchPass = 1;
        state.SearchPort = 0;
    }
}

bool ModuleSearch::openNextPort(const QString& baud) {
    auto& state = m_ctx.state;
    auto& serial = m_ctx.serial;
    // Ports that cannot be opened are passed over, not fatal, and named at the end. Those the
    // probe found refusing are tried too: a busy one may be free by now.
    state.SearchUnit = -1;
    for (int p = state.SearchPort + 1; p <= kLastPort; ++p) {
        if (state.PortTable[p] != p && !m_ports.refusedAtProbe(p)) continue;
        // A gateway's port is searched whole in the first pass; it has no other bauds.
        const bool gateway = NetworkEndpoint::isGatewayName(serial.deviceName(p));
        if (gateway && state.SearchPass > 0) continue;
        state.SearchPort = p;
        if (serial.portOpen()) serial.setPortOpen(false);
        state.SearchBaud = baud;
        m_ctx.client.showPortStatus(QStringLiteral("COM%1 %2").arg(p).arg(state.SearchBaud));
        if (!serial.setCommPort(p) || !serial.setSettings(PortManager::settingsFor(state.SearchBaud))) continue;
        if (serial.setPortOpen(true)) {
            m_unopened.erase(p);
            if (gateway) state.SearchUnit = 0;
            return true;
        }
        m_unopened[p] = serial.lastOpenFailure();
    }
    state.SearchPort = kLastPort + 1;
    return false;
}

void ModuleSearch::endFruitless() {
    m_ctx.timers.Timer3->stop();
    m_ctx.state.SearchUnit = -1;
    m_ctx.state.QueuedCmd = Queued::None;
    m_ctx.state.PendingReq = Pending::None;
    if (m_ctx.serial.portOpen()) m_ctx.serial.setPortOpen(false);
    // The line goes back to where the lists say, so a following Read goes there too.
    m_ctx.serial.setCommPort(PortManager::portNumberOf(m_ctx.client.portText()));
    m_ctx.serial.setSettings(PortManager::settingsFor(m_ctx.client.baudText()));
    m_ports.showPortState(PortLamp::Closed, texts::kPortClosed);
    m_ctx.client.setEnabled(Control::Close, false);
    m_ctx.client.setPolling(false);
    m_ctx.client.setEnabled(Control::AutoRead, false);
    releaseControls();
    SearchResult result;
    result.unopened = m_unopened;
    if (m_overlapped) {
        result.several.emplace_back(m_overlapPort, 0);
        openWhereSeveralAnswered();
    }
    m_ctx.message(Notice::ModuleNotFound, searchFailureText(m_ctx.serial, result));
}

void ModuleSearch::openWhereSeveralAnswered() {
    // The advice is the bus window, which reads the open line: the line is left open on the
    // port and at the baud where the modules answered, as the lists now say.
    auto& serial = m_ctx.serial;
    if (!serial.setCommPort(m_overlapPort) || !serial.setSettings(PortManager::settingsFor(m_overlapBaud)) ||
        !serial.setPortOpen(true))
        return;
    m_ctx.client.setPortText(QStringLiteral("COM%1").arg(m_overlapPort));
    m_ctx.client.setBaudText(m_overlapBaud);
    m_ports.showPortState(PortLamp::Open, texts::kPortOpened);
    m_ports.enableCommands();
    m_ctx.client.setPolling(false);
}
