#include "scheduling/request_sender.h"

#include "frames/conversions.h"
#include "serial/port_manager.h"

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
    transmit(built.frame, Pending::ManualRead, true);
}

void RequestSender::SendWrite() {
    const bool parameters = m_ctx.state.QueuedCmd == Queued::ParameterWrite;
    const auto built = frames::writeFrame(entries(), parameters, m_ctx.client.singleWriteToStation());
    if (!built.ok())
        return refuse(*built.refusal, parameters ? Queued::ParameterWrite : Queued::DataWrite);
    m_ctx.state.QueuedCmd = Queued::None;
    m_ctx.client.showRequest(spacedHexText(built.frame));
    if (!openIfClosed()) return;
    m_ctx.state.RxHexSpaced.clear();
    if (frames::isSingleRegisterWrite(built.frame)) {
        transmit(built.frame, Pending::SingleWrite, true);
    } else {
        // The multiple-register write keeps whatever receive threshold an earlier send set.
        transmit(built.frame, parameters ? Pending::ParameterWrite : Pending::DataWrite, false);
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
}

bool RequestSender::transmit(const frames::Frame& frame, Pending awaited, bool setThreshold) {
    m_ctx.state.PendingReq = awaited;
    if (setThreshold) m_ctx.serial.setRThreshold(1);
    const QByteArray bytes = toBytes(frame);
    if (m_ctx.handOver(bytes, describeRequest(bytes, awaited == Pending::Poll))) return true;
    m_ctx.state.PendingReq = Pending::None;
    m_ctx.message(Notice::PortProblem, texts::kSendFailed);
    return false;
}
