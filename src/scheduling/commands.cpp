#include "scheduling/commands.h"

#include "frames/conversions.h"
#include "serial/network_texts.h"

#include <cmath>
#include <optional>
#include "scheduling/module_search.h"
#include "scheduling/request_sender.h"

void Commands::sendOrQueue(Queued command, void (RequestSender::*send)()) {
    m_search.endByCommand();
    // Behind an awaited poll the command waits in the queue; a later one replaces it.
    if (m_ctx.state.PendingReq == Pending::Poll)
        m_ctx.state.QueuedCmd = command;
    else
        (m_sender.*send)();
}

void Commands::onReadClicked() { sendOrQueue(Queued::Read, &RequestSender::SendRead); }

void Commands::onWriteDataClicked() { sendOrQueue(Queued::DataWrite, &RequestSender::SendWrite); }

namespace {

// The module's new station: a whole number 1..247 as the entire entry. Anything else (a blank,
// a word, 0, -1, 248) is refused: re-addressing is the one write that can strand the module,
// so no entry is turned into a station the technician did not type.
enum class StationEntry { Ok, Refused };
std::pair<StationEntry, int> moduleStation(const QString& entry) {
    const auto value = frames::StrictNumber(entry.toStdString());
    if (!value) return {StationEntry::Refused, 0};
    if (*value != std::floor(*value) || *value < 1 || *value > 247) return {StationEntry::Refused, 0};
    return {StationEntry::Ok, static_cast<int>(*value)};
}

// The module's new baud: only one the PC baud list offers, or the tool could not follow the
// module there and it would be unreachable until reset by hand.
std::optional<int> moduleBaud(const QString& entry, LineClient& client) {
    const QString text = entry.trimmed();
    if (!client.baudList().contains(text)) return std::nullopt;
    return text.toInt();
}

QString hex4(int value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

void Commands::onWriteParametersClicked() {
    // Both must make a setting the module and the tool can use before anything changes.
    const auto [stationEntry, station] = moduleStation(m_ctx.client.moduleStationText());
    if (stationEntry != StationEntry::Ok) return m_ctx.message(Notice::EntryRefused, texts::kModuleStationRefused);
    const auto baud = moduleBaud(m_ctx.client.moduleBaudText(), m_ctx.client);
    if (!baud) return m_ctx.message(Notice::EntryRefused, texts::kModuleBaudRefused);

    m_search.endByCommand();
    m_ctx.client.setFunctionEntry(QStringLiteral("16"));
    m_ctx.client.setAddressEntry(QStringLiteral("4"));
    m_ctx.client.setCountEntry(QStringLiteral("2"));
    m_ctx.client.showModuleStationWritten(QString::number(station));
    m_ctx.client.setDataEntry(hex4(station) + QLatin1Char('\\') + hex4(*baud));
    m_ctx.state.QueuedCmd = Queued::ParameterWrite;
    if (m_ctx.state.PendingReq != Pending::Poll) m_sender.SendWrite();
}

void Commands::dispatch() {
    auto& state = m_ctx.state;
    if (state.PendingReq != Pending::None || m_ctx.master.waitingForQuiet()) return;
    // One command per tick at most: every send leaves something awaited.
    switch (state.QueuedCmd) {
        case Queued::Read: m_sender.SendRead(); break;
        case Queued::ParameterWrite:
        case Queued::DataWrite: m_sender.SendWrite(); break;
        default: break;
    }
}

void Commands::onWatchdogExpired() {
    auto& state = m_ctx.state;
    // The master has given the request up; its late answer, should it come, is bytes nobody
    // awaited and changes nothing here.
    ++state.TimeoutCount;
    if (state.TimeoutCount <= kTimeoutsBeforeMessage) {
        m_ctx.client.showTimeouts(state.TimeoutCount);
        return;
    }
    // Everything is stopped before the box opens: its nested event loop must not count on.
    m_ctx.timers.Timer3->stop();
    state.TimeoutCount = 0;
    m_ctx.client.showTimeouts(0);
    m_ctx.client.setPolling(false);
    m_ctx.message(Notice::TooManyTimeouts, texts::kTimeout);
}

void Commands::onGatewayFailure(Pending given, int exceptionCode) {
    auto& state = m_ctx.state;
    const QString text = network_texts::gatewayFailure(exceptionCode);
    switch (given) {
        case Pending::SearchProbe: return;  // no module at that unit: the search goes on
        case Pending::SingleWrite:
        case Pending::DataWrite:
        case Pending::ParameterWrite:
            // Nothing was written: said at once, as a module's refusal is.
            return m_ctx.message(Notice::GatewayFailed, text + QStringLiteral("，写入未完成！"));
        default: break;
    }
    // Reads: like time-outs, a few in a row are only counted (the status strip shows them);
    // then polling stops and the gateway's words are shown.
    if (++state.GatewayFailures <= kTimeoutsBeforeMessage) return;
    m_ctx.timers.Timer3->stop();
    state.GatewayFailures = 0;
    m_ctx.client.setPolling(false);
    m_ctx.message(Notice::GatewayFailed, text);
}
