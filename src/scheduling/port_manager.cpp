#include "scheduling/port_manager.h"

#include "engine/module_line.h"
#include "frames/conversions.h"

#include <algorithm>

QString openFailureText(const SerialControl& serial, const QString& designed) {
    return portFailureText(serial, designed);
}


int PortManager::portNumberOf(const QString& portText) {
    const double n = frames::roundHalfEven(frames::ReadNumber(portText.mid(3).toStdString()));
    // Anything that is no port number at all is 0, which the serial control refuses.
    return (n >= 0 && n <= 255) ? static_cast<int>(n) : 0;
}

void PortManager::probePorts() {
    auto& serial = m_ctx.serial;
    auto& table = m_ctx.state.PortTable;
    const int before = serial.commPort();
    QStringList toolTip;
    bool probeOk = false;
    m_refused.clear();
    // One pass more than there are ports, so that the last port is listed and closed like
    // the others.
    for (int n = 1; n <= 17; ++n) {
        if (serial.portOpen()) serial.setPortOpen(false);
        if (probeOk) {
            const QString name = QStringLiteral("COM%1").arg(n - 1);
            m_ctx.client.addPort(name, serial.deviceName(n - 1));
            toolTip << texts::portAndDevice(n - 1, serial.deviceName(n - 1));
            probeOk = false;
            table[n - 1] = static_cast<std::int16_t>(n - 1);
        }
        if (n == 17) break;
        // A failing step leaves this port unlisted and goes on with the next one.
        table[n] = 0;
        if (!serial.setCommPort(n)) continue;
        if (!serial.setSettings(settingsFor(m_ctx.client.baudText()))) continue;
        probeOk = serial.setPortOpen(true);
        const auto why = serial.lastOpenFailure();
        if (!probeOk && (why == SerialControl::OpenFailure::NoPermission || why == SerialControl::OpenFailure::Busy))
            m_refused.push_back({n, why});
    }
    QStringList notPermitted;
    for (const RefusedPort& r : m_refused) {
        toolTip << portWithReason(serial, r.port, r.why);
        if (r.why == SerialControl::OpenFailure::NoPermission)
            notPermitted << texts::portAndDevice(r.port, serial.deviceName(r.port));
    }
    if (!notPermitted.isEmpty()) toolTip << texts::permissionRemedy();
    m_ctx.client.setPortListTip(toolTip.isEmpty() ? texts::noPortFound() : toolTip.join('\n'));
    pointLineAtList(before);

    // Without a word the technician sees only an empty list and "串口不存在！" on Open.
    const QString said = notPermitted.isEmpty() ? QString() : texts::portsNotPermitted(notPermitted.join('\n'));
    if (!said.isEmpty() && said != m_permissionSaid)
        m_ctx.client.notice(Notice::PortsNotPermitted, said, true);
    m_permissionSaid = said;
}

bool PortManager::refusedAtProbe(int port) const {
    return std::any_of(m_refused.begin(), m_refused.end(), [port](const RefusedPort& r) { return r.port == port; });
}

void PortManager::pointLineAtList(int otherwise) {
    // The probe's last pass leaves the line on its last port; a read without Open must go to
    // the port the list shows. A text that names no port leaves the line where it was.
    if (!m_ctx.serial.setCommPort(portNumberOf(m_ctx.client.portText())))
        m_ctx.serial.setCommPort(otherwise);
}

void PortManager::onPortListClicked() {
    auto& serial = m_ctx.serial;
    const int port = portNumberOf(m_ctx.client.portText());
    if (serial.setCommPort(port)) {
        // A lost line is now awaited on the port chosen, not taken back to the old one.
        if (m_lost) m_lost->port = port;
        return;
    }
    if (serial.portOpen()) {
        // The open line stays as it is; the list goes back to naming it.
        m_ctx.client.setPortText(QStringLiteral("COM%1").arg(serial.commPort()));
        m_ctx.message(Notice::PortProblem, texts::kPortBusyChooseLater);
    } else {
        m_ctx.message(Notice::PortProblem, texts::kInvalidPort);
    }
}

void PortManager::onBaudListClicked() {
    if (!m_ctx.serial.setSettings(settingsFor(m_ctx.client.baudText())))
        return m_ctx.message(Notice::PortProblem, texts::kBaudRefused);
    // The reconnect uses the baud chosen meanwhile.
    if (m_lost) m_lost->settings = m_ctx.serial.settings();
}

void PortManager::open() {
    auto& serial = m_ctx.serial;
    stopWatching();
    const auto fail = [this](const QString& text) {
        m_ctx.client.notice(Notice::PortProblem, text, true);
    };
    if (!serial.setCommPort(portNumberOf(m_ctx.client.portText()))) return fail(texts::kNoSuchPort);
    if (!serial.setSettings(settingsFor(m_ctx.client.baudText()))) return fail(texts::kNoSuchPort);
    if (serial.portOpen()) return;
    if (!serial.setPortOpen(true)) return fail(openFailureText(serial, texts::kNoSuchPort));
    showPortState(PortLamp::Open, texts::kPortOpened);
    enableCommands();
    moduleRunsAtLineBaud();
}

void PortManager::moduleRunsAtLineBaud() {
    // A module reached on this line runs at its baud: a parameter write of the station alone
    // must not move it to whatever the baud entry held before. An answer (registers 4 and 5)
    // or the technician's own entry says otherwise.
    if (!m_ctx.client.moduleEntriesBeingEdited()) m_ctx.client.setModuleBaud(m_ctx.client.baudText());
}

void PortManager::enableCommands() {
    m_ctx.client.setEnabled(Control::Write, true);
    m_ctx.client.setEnabled(Control::Read, true);
    m_ctx.client.setEnabled(Control::WriteParameters, true);
    m_ctx.client.setEnabled(Control::Close, true);
    m_ctx.client.setEnabled(Control::Open, false);
    m_ctx.client.setEnabled(Control::AutoRead, true);
}

void PortManager::showPortState(PortLamp lamp, const QString& status) {
    m_ctx.client.showPortLamp(lamp);
    m_ctx.client.showPortStatus(status);
}

void PortManager::stopTraffic() {
    m_ctx.client.setEnabled(Control::Open, true);
    m_ctx.client.setEnabled(Control::Close, false);
    m_ctx.client.setEnabled(Control::AutoRead, false);
    m_ctx.client.setPolling(false);  // runs the automatic-reading handler, which stops polling
    // A search that was running ends here; its lists must not stay locked.
    m_ctx.client.setEnabled(Control::PortList, true);
    m_ctx.client.setEnabled(Control::BaudList, true);
    m_ctx.timers.Timer3->stop();
    m_ctx.client.showTimeouts(0);
    m_ctx.state.TimeoutCount = 0;
    m_ctx.state.PendingReq = Pending::None;
    m_ctx.state.QueuedCmd = Queued::None;
}

void PortManager::close() {
    auto& serial = m_ctx.serial;
    if (!serial.portOpen()) return;
    const bool closed = serial.setPortOpen(false);
    stopTraffic();
    if (!closed) {
        m_ctx.message(Notice::PortProblem, texts::kInvalidPort);
        return;
    }
    showPortState(PortLamp::Closed, texts::kPortClosed);
}

void PortManager::onLineLost() {
    auto& state = m_ctx.state;
    if (state.QueuedCmd == Queued::Search) {
        // A port lost under the search is skipped: the next tick probes the next port.
        state.PendingReq = Pending::None;
        state.SearchStep = 0;
        return;
    }
    const bool polling = m_ctx.client.pollingWanted();
    stopTraffic();
    showPortState(PortLamp::Closed, texts::kPortClosed);
    // A line that never stood (a network port whose connection failed) is a port that would
    // not open, said with its reason; there is nothing to take back.
    if (m_ctx.serial.lastOpenFailure() != SerialControl::OpenFailure::None)
        return m_ctx.client.notice(Notice::PortProblem, openFailureText(m_ctx.serial, texts::kNoSuchPort), true);
    m_ctx.message(Notice::LineLost, polling ? texts::kLineLost : texts::kLineLostIdle);
    // A pulled adapter that is put back is taken back; nothing runs until a line is lost.
    m_lost = LostLine{m_ctx.serial.commPort(), m_ctx.serial.settings(), polling};
    m_ctx.timers.LineWatch->start();
}

void PortManager::stopWatching() {
    m_lost.reset();
    m_ctx.timers.LineWatch->stop();
}

void PortManager::watchLostLine() {
    auto& serial = m_ctx.serial;
    // Another port was opened meanwhile (a read, a search): that one is in use now.
    if (!m_lost || serial.portOpen()) return stopWatching();
    const LostLine lost = *m_lost;
    if (!serial.setCommPort(lost.port) || !serial.setSettings(lost.settings) || !serial.setPortOpen(true))
        return;  // not back yet
    stopWatching();
    // The box saying the line was lost is no longer true; the strip's text says it is back.
    m_ctx.client.withdrawNotice(texts::kLineLost);
    m_ctx.client.withdrawNotice(texts::kLineLostIdle);
    showPortState(PortLamp::Open, texts::kPortReconnected);
    enableCommands();
    if (lost.polling) m_ctx.client.setPolling(true);
}

void PortManager::rescanIfIdle() {
    if (m_ctx.serial.portOpen() || m_ctx.state.QueuedCmd == Queued::Search) return;
    const QString shown = m_ctx.client.portText();
    const int before = m_ctx.serial.commPort();
    m_ctx.serial.rescanPorts();
    m_ctx.client.clearPortList();
    m_ctx.state.PortTable.fill(0);
    probePorts();
    // The port shown stays shown while it exists, or while its lost line is awaited; with no
    // port at all the text stays too.
    if (m_lost) m_ctx.client.setPortText(QStringLiteral("COM%1").arg(m_lost->port));
    else if (m_ctx.client.portListed(shown) || m_ctx.client.portCount() == 0) m_ctx.client.setPortText(shown);
    pointLineAtList(before);
}
