#include "engine/modbus_master.h"

#include "common/byte_span.h"
#include "frames/answer_shape.h"
#include "frames/reply_decode.h"

ModbusMaster::ModbusMaster(SerialControl& serial, Timer& tick, Timer& watchdog, LineEvents& events, QObject* parent)
    : QObject(parent),
      m_serial(serial),
      m_tick(tick),
      m_watchdog(watchdog),
      m_events(events),
      m_receive(
          serial, tick, events, [this](const QByteArray& frame) { onAnswer(frame); },
          [this](const QByteArray& bytes) { onDamaged(bytes); }) {
    m_receive.onUnawaitedFrame([this](const QByteArray& frame) { emit frameNobodyAwaited(frame); });
    // What the line itself knows answers nobody (a gateway's late or foreign answer) is
    // recorded with its reason and never reaches the receive path.
    connect(&m_serial, &SerialControl::unawaitedBytes, this, [this](const QByteArray& bytes, const QString& why) {
        m_events.received(LineEvent::Kind::Unexpected, bytes, 0, why);
        emit frameNobodyAwaited(bytes);
    });
    connect(&m_serial, &SerialControl::onComm, this, &ModbusMaster::onComm);
    connect(&m_tick, &Timer::timeout, this, &ModbusMaster::onTick);
    connect(&m_watchdog, &Timer::timeout, this, &ModbusMaster::onWatchdog);
}

quint64 ModbusMaster::submit(const ModbusRequest& request, ReplyHandler done, QObject* context) {
    Entry entry;
    entry.id = m_nextId++;
    entry.request = request;
    entry.done = std::move(done);
    entry.context = context;
    entry.hasContext = context != nullptr;
    if (const QString why = request.refusal(); !why.isEmpty()) {
        const quint64 id = entry.id;
        finish(std::move(entry), ReplyOutcome::Refused, {}, why);
        return id;
    }
    entry.frame = request.frame();
    if (entry.request.label.isEmpty()) entry.request.label = describeRequest(entry.frame, false);
    const quint64 id = entry.id;
    m_queue.push_back(std::move(entry));
    pump();
    return id;
}

bool ModbusMaster::waitingForQuiet() const {
    return m_lateTicks >= 0 && m_serial.portOpen() && m_serial.commPort() == m_latePort &&
           m_serial.settings() == m_lateSettings;
}

void ModbusMaster::pump() {
    if (m_current || m_queue.empty()) return;
    if (waitingForQuiet()) return;  // the tick hands the next one over when the line is quiet
    m_lateTicks = -1;
    Entry next = std::move(m_queue.front());
    m_queue.pop_front();
    // A function-6 write is answered with its own bytes, so on a line whose echo is not known
    // its echo would pass for the module's confirmation. A read of the register first tells:
    // its echo is unmistakable, and an answer without one says the line does not echo.
    if (next.request.function == 6 && !m_receive.echoKnown().has_value() && m_serial.portOpen()) {
        Entry probe;
        probe.id = 0;
        probe.request = ModbusRequest::read(next.request.station, next.request.address, 1);
        probe.request.timeoutMs = kEchoProbeTimeoutMs;
        probe.request.label = QStringLiteral("判断回显 站%1").arg(next.request.station);
        probe.frame = probe.request.frame();
        probe.echoProbe = true;
        m_queue.push_front(std::move(next));
        return handOver(std::move(probe));
    }
    handOver(std::move(next));
}

void ModbusMaster::handOver(Entry entry) {
    // Bytes that arrived before the request went out cannot be its answer; glued in front of
    // it they would spoil it. libmodbus flushes before it sends for the same reason.
    m_receive.takeLeftovers();
    if (!m_serial.portOpen()) {
        return finish(std::move(entry), ReplyOutcome::LineLost, {}, QStringLiteral("串口未打开，数据未发送！"));
    }
    m_serial.setRThreshold(1);
    if (!m_serial.output(entry.frame))
        return finish(std::move(entry), ReplyOutcome::LineLost, {}, QStringLiteral("数据发送失败！"));
    ++entry.attempts;
    entry.sinceSent.start();
    m_receive.expect(entry.frame);
    m_events.sent(entry.frame, entry.request.label);
    // Armed at once, so an adapter that never reports the bytes written cannot leave the
    // request awaited for ever; the transmission-done event restarts it.
    m_watchdog.setInterval(entry.request.timeoutMs);
    m_watchdog.start();
    m_current = std::move(entry);
}

void ModbusMaster::finish(Entry entry, ReplyOutcome outcome, const QByteArray& answer, const QString& message) {
    if (m_current && m_current->id == entry.id) m_current.reset();
    if (entry.echoProbe) {
        // Whatever came back told; nothing copied back means the line does not echo.
        if (!m_receive.echoKnown().has_value()) m_receive.setLineEchoes(false);
        return pump();
    }
    ModbusReply reply;
    reply.id = entry.id;
    reply.request = entry.request;
    reply.outcome = outcome;
    reply.requestFrame = entry.frame;
    reply.answerFrame = answer;
    reply.attempts = entry.attempts;
    reply.message = message;
    if (!answer.isEmpty()) {
        reply.answeringStation = static_cast<unsigned char>(answer[0]);
        if (entry.sinceSent.isValid()) reply.roundTripMs = entry.sinceSent.elapsed();
    }
    if ((outcome == ReplyOutcome::Exception || reply.gatewayFailed()) && answer.size() >= 3)
        reply.exceptionCode = static_cast<unsigned char>(answer[2]);
    if (outcome == ReplyOutcome::Answered && (entry.request.function == 3 || entry.request.function == 4)) {
        if (const auto registers = reply::readAnswerRegisters(answer.toHex().toUpper().toStdString()))
            reply.registers = *registers;
    }
    if (entry.done && (!entry.hasContext || entry.context)) entry.done(reply);
    pump();
}

bool ModbusMaster::retry(Entry& entry) {
    if (entry.echoProbe || entry.attempts > entry.request.retries) return false;
    m_queue.push_front(std::move(entry));
    return true;
}

void ModbusMaster::giveUp() {
    m_watchdog.stop();
    m_receive.expectNothing();
    m_serial.requestEnded();
    // A request given a short time-out (a scan) was given it because answers come fast on
    // that line; its late answer is as quick.
    m_lateQuietTicks = m_current ? std::min(kQuietTicksForLateAnswer, std::max(1, m_current->request.timeoutMs / 2))
                                 : kQuietTicksForLateAnswer;
    m_lateTicks = 0;
    m_latePort = m_serial.commPort();
    m_lateSettings = m_serial.settings();
    if (!m_tick.isActive()) m_tick.start();
}

void ModbusMaster::cancel(quint64 id) {
    if (m_current && m_current->id == id) {
        if (!m_current->done) return;  // cancelled already
        // Its sender is told now; the line still waits for its answer (or its time-out), which
        // may come at any moment and must not pass for the next request's.
        ModbusReply reply;
        reply.id = id;
        reply.request = m_current->request;
        reply.outcome = ReplyOutcome::Cancelled;
        reply.requestFrame = m_current->frame;
        reply.attempts = m_current->attempts;
        const ReplyHandler done = std::exchange(m_current->done, nullptr);
        const bool deliver = !m_current->hasContext || m_current->context;
        m_current->request.retries = 0;
        if (deliver) done(reply);
        return;
    }
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->id != id) continue;
        Entry entry = std::move(*it);
        m_queue.erase(it);
        return finish(std::move(entry), ReplyOutcome::Cancelled);
    }
}

void ModbusMaster::cancelAll() {
    // The queue first, so ending the request out does not hand the next one over.
    std::deque<Entry> queued;
    queued.swap(m_queue);
    for (Entry& entry : queued) finish(std::move(entry), ReplyOutcome::Cancelled);
    if (m_current && !m_current->echoProbe) cancel(m_current->id);
    // The engine's own probe goes on too: the write it was for is gone, the line still learns.
}

void ModbusMaster::lineGone(const QString& why) {
    m_events.lineGone();
    m_watchdog.stop();
    m_receive.expectNothing();
    m_receive.forgetLineEchoes();
    m_lateTicks = -1;
    std::deque<Entry> ended;
    if (m_current) ended.push_back(std::move(*m_current));
    m_current.reset();
    for (Entry& entry : m_queue) ended.push_back(std::move(entry));
    m_queue.clear();
    for (Entry& entry : ended) {
        if (entry.echoProbe) continue;
        finish(std::move(entry), ReplyOutcome::LineLost, {}, why);
    }
}

void ModbusMaster::reset() {
    cancelAll();
    m_current.reset();
    m_queue.clear();
    m_watchdog.stop();
    m_tick.stop();
    m_receive.reset();
    m_lateTicks = -1;
}

void ModbusMaster::onComm() {
    switch (m_serial.commEvent()) {
        case SerialControl::DataReceived: m_receive.onData(); break;
        case SerialControl::TransmissionDone:
            // The watchdog runs from the frame having left; an answer that ended before the
            // adapter said so leaves nothing to watch.
            if (m_current) m_watchdog.start();
            break;
        default: break;
    }
}

void ModbusMaster::onTick() {
    m_receive.tick();
    if (m_lateTicks >= 0) {
        ++m_lateTicks;
        const bool quiet =
            m_receive.count() == 0 && std::min(m_receive.quietTicks(), m_lateTicks) >= m_lateQuietTicks;
        if (quiet || m_lateTicks >= kLongestLateAnswerWait) {
            m_lateTicks = -1;
            pump();
        }
    }
    if (m_receive.count() == 0 && m_lateTicks < 0) m_tick.stop();
}

void ModbusMaster::onWatchdog() {
    m_watchdog.stop();
    if (!m_current) return;
    m_events.timedOut();
    giveUp();
    Entry entry = std::move(*m_current);
    m_current.reset();
    if (retry(entry)) return;  // handed over again once the line is quiet
    finish(std::move(entry), ReplyOutcome::Timeout);
}

void ModbusMaster::onAnswer(const QByteArray& frame) {
    if (!m_current) return;
    m_watchdog.stop();
    Entry entry = std::move(*m_current);
    m_current.reset();
    constexpr int kExceptionBit = 0x80;
    const bool exception = frame.size() == 5 && (static_cast<unsigned char>(frame[1]) & kExceptionBit);
    finish(std::move(entry), exception ? exceptionOutcome(static_cast<unsigned char>(frame[2])) : ReplyOutcome::Answered,
           frame);
}

void ModbusMaster::onDamaged(const QByteArray& bytes) {
    emit frameDamaged(bytes);
    if (!m_current || m_current->request.waitPastDamage) return;
    // Noise or a fragment is no answer: the module's may still come, and the request waits
    // for it. Its own answer arrived damaged (its length, station and function): the module
    // has answered and will not again, so the request is settled now.
    if (frames::answerShape(byteSpan(m_current->frame), byteSpan(bytes)) != frames::AnswerShape::Damaged) return;
    m_watchdog.stop();
    m_receive.expectNothing();
    Entry entry = std::move(*m_current);
    m_current.reset();
    if (retry(entry)) return pump();
    finish(std::move(entry), ReplyOutcome::CheckFailed, bytes);
}
