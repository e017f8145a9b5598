#include "scheduling/request_sender.h"

#include "frames/conversions.h"
#include "scheduling/port_manager.h"
#include "serial/network_endpoint.h"

QByteArray toBytes(const frames::Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

QString spacedHexText(const frames::Frame& frame) {
    return QString::fromStdString(frames::spacedHex(frame));
}

frames::Entries RequestSender::entries() const {
    return m_ctx.client.entries();
}

void RequestSender::refuse(const frames::Refusal& refusal, Queued ownQueueMark) {
    // A refused command leaves the queue, or the dispatcher would refuse it every 100 ms;
    // anything else queued (a running search) stays.
    if (m_ctx.state.QueuedCmd == ownQueueMark) m_ctx.state.QueuedCmd = Queued::None;
    m_ctx.message(Notice::EntryRefused, texts::refusal(refusal));
}

void RequestSender::SendRead() {
    const auto built = frames::manualReadFrame(entries());
    if (!built.ok()) return refuse(*built.refusal, Queued::Read);
    m_ctx.state.QueuedCmd = Queued::None;
    m_ctx.client.showRequest(spacedHexText(built.frame));
    if (!openIfClosed()) return;
    if (transmit(built.frame, Pending::ManualRead, true)) sayIfCountLimited(entries());
}

void RequestSender::sayIfCountLimited(const frames::Entries& entries) {
    if (!frames::readCountLimited(entries)) {
        m_countLimitSaid.clear();
        return;
    }
    if (entries.count == m_countLimitSaid) return;
    m_countLimitSaid = entries.count;
    m_ctx.client.notice(Notice::CountLimited, texts::kReadCountLimited, true);
}

void RequestSender::SendWrite() {
    const bool parameters = m_ctx.state.QueuedCmd == Queued::ParameterWrite;
    // Through a MODBUS TCP gateway station 0 is a broadcast that nobody answers: the writes the
    // window sends to station 0 go to the station entered instead (the search fills it in).
    const bool gateway =
        NetworkEndpoint::isGatewayName(m_ctx.serial.deviceName(PortManager::portNumberOf(m_ctx.client.portText())));
    const auto built =
        frames::writeFrame(entries(), parameters && !gateway, m_ctx.client.singleWriteToStation() || gateway);
    if (!built.ok())
        return refuse(*built.refusal, parameters ? Queued::ParameterWrite : Queued::DataWrite);
    m_ctx.state.QueuedCmd = Queued::None;
    // 发送数据 shows a station-0 write only once the check lets it go.
    if (built.frame.front() != 0) m_ctx.client.showRequest(spacedHexText(built.frame));
    if (!openIfClosed()) return;
    m_ctx.state.RxHexSpaced.clear();
    const Pending kind = frames::isSingleRegisterWrite(built.frame) ? Pending::SingleWrite
                         : parameters                              ? Pending::ParameterWrite
                                                                   : Pending::DataWrite;
    if (built.frame.front() == 0) return sendAfterStationCheck(built.frame, kind);
    // The multiple-register write keeps whatever receive threshold an earlier send set.
    transmit(built.frame, kind, kind == Pending::SingleWrite);
}

void RequestSender::sendAfterStationCheck(const frames::Frame& frame, Pending awaited) {
    m_heldWrite = frame;
    m_heldKind = awaited;
    // Awaited like any request, so polls and queued commands wait behind the check.
    m_ctx.state.PendingReq = Pending::StationCheck;
    ModbusRequest base;
    base.timeoutMs = ModbusRequest::kDefaultTimeoutMs;
    m_stationCheck.start(base, [this](const StationZeroAnswer& answer) { stationChecked(answer); });
}

void RequestSender::stationChecked(const StationZeroAnswer& answer) {
    // Closed, lost or taken meanwhile: that was said where it happened, and the write stays unsent.
    if (m_ctx.state.PendingReq != Pending::StationCheck) return;
    m_ctx.state.PendingReq = Pending::None;
    const frames::Frame frame = std::exchange(m_heldWrite, {});
    const Pending kind = std::exchange(m_heldKind, Pending::None);
    switch (answer.kind) {
        case StationZeroAnswer::Kind::Several:
            return m_ctx.message(Notice::SeveralModulesAtStationZero,
                                 kind == Pending::ParameterWrite ? texts::kSeveralModulesParametersNotWritten
                                                                 : texts::kSeveralModulesSingleNotWritten);
        case StationZeroAnswer::Kind::LineFailed: return;
        case StationZeroAnswer::Kind::Alone:
        case StationZeroAnswer::Kind::Nobody:
            // One module, or none that answers: the write goes as it always did, and its own
            // answer or time-out says the rest.
            m_ctx.client.showRequest(spacedHexText(frame));
            transmit(frame, kind, kind == Pending::SingleWrite);
            return;
    }
}

bool RequestSender::openIfClosed() {
    auto& serial = m_ctx.serial;
    if (serial.portOpen()) return true;
    if (!serial.setPortOpen(true)) {
        // Nothing goes out, so nothing is awaited.
        m_ctx.message(Notice::PortProblem, openFailureText(serial, texts::kInvalidPort));
        return false;
    }
    showOpenedBySend();
    return true;
}

void RequestSender::showOpenedBySend() {
    m_ports.showPortState(PortLamp::OpenedBySend, texts::kPortOpened);
    // The port is open like after Open: Close must be able to release it.
    m_ports.enableCommands();
    m_ports.moduleRunsAtLineBaud();
}

bool RequestSender::transmit(const frames::Frame& frame, Pending awaited, bool /*setThreshold*/) {
    const QByteArray bytes = toBytes(frame);
    if (submit(bytes, awaited, describeRequest(bytes, awaited == Pending::Poll))) return true;
    // A request the engine refuses is the entry's fault, and said as such; only a send the
    // port failed is the port's.
    if (!m_refusal.isEmpty())
        m_ctx.message(Notice::EntryRefused, m_refusal);
    else
        m_ctx.message(Notice::PortProblem, texts::kSendFailed);
    return false;
}

bool RequestSender::submit(const QByteArray& frame, Pending awaited, const QString& label, int timeoutMs) {
    auto request = ModbusRequest::fromFrame(frame);
    m_refusal.clear();
    if (!request) {
        m_refusal = texts::kFrameNotServed;
        return false;
    }
    request->label = label;
    request->timeoutMs = timeoutMs;
    request->waitPastDamage = true;
    m_ctx.state.PendingReq = awaited;
    m_ctx.state.AwaitedRequest = frame;
    m_sendFailed = false;
    m_submitting = true;
    const quint64 id =
        m_ctx.master.submit(*request, [this, awaited](const ModbusReply& reply) { replied(awaited, reply); }, m_ctx.owner);
    m_submitting = false;
    if (m_sendFailed) return false;
    m_latest = id;
    return true;
}

void RequestSender::replied(Pending awaited, const ModbusReply& reply) {
    auto& state = m_ctx.state;
    // The request is settled before anything else happens: a message box opened below runs a
    // nested event loop, and a tick handled meanwhile must not see it still awaited.
    const bool latest = m_submitting || reply.id == m_latest;
    if (latest) state.PendingReq = Pending::None;
    switch (reply.outcome) {
        case ReplyOutcome::Answered:
        case ReplyOutcome::Exception:
            state.RxHex = QString::fromLatin1(reply.answerFrame.toHex().toUpper());
            state.RxHexSpaced = QString::fromLatin1(reply.answerFrame.toHex(' ').toUpper()) + QLatin1Char(' ');
            m_ctx.client.flipActivityLamp();
            if (m_handlers.answered) m_handlers.answered(awaited, reply.requestFrame);
            m_ctx.client.showTimeouts(0);
            state.TimeoutCount = 0;  // the display and the count always agree
            state.GatewayFailures = 0;
            break;
        case ReplyOutcome::GatewayPathUnavailable:
        case ReplyOutcome::GatewayNoResponse:
            // Shown as received, but it is the gateway speaking: nothing of the module's to
            // interpret, and no time-out of the tool's.
            m_ctx.client.showAnswer(QString::fromLatin1(reply.answerFrame.toHex(' ').toUpper()) + QLatin1Char(' '));
            if (m_handlers.gatewayFailed) m_handlers.gatewayFailed(awaited, reply);
            break;
        case ReplyOutcome::Timeout:
        case ReplyOutcome::CheckFailed:
            if (m_handlers.timedOut) m_handlers.timedOut(awaited, reply.request);
            break;
        case ReplyOutcome::LineLost:
            if (reply.attempts == 0) {
                m_sendFailed = true;
                if (latest) state.PendingReq = Pending::None;
            }
            break;
        case ReplyOutcome::Refused:
            m_sendFailed = true;
            m_refusal = reply.message;
            if (latest) state.PendingReq = Pending::None;
            break;
        case ReplyOutcome::LineTaken:
        case ReplyOutcome::Cancelled: break;
    }
}
