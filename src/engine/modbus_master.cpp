#include "engine/modbus_master.h"

#include "common/byte_span.h"
#include "frames/answer_shape.h"

namespace {

// A read answer's registers, as many as its byte count carries.
std::vector<int> readRegisters(const QByteArray& answer) {
    std::vector<int> registers;
    if (answer.size() < 5) return registers;
    const int bytes = static_cast<unsigned char>(answer[2]);
    if (bytes % 2 != 0 || answer.size() != 5 + bytes) return registers;
    for (int i = 0; i < bytes / 2; ++i) {
        const int word = static_cast<unsigned char>(answer[3 + 2 * i]) * 256 + static_cast<unsigned char>(answer[4 + 2 * i]);
        registers.push_back(static_cast<std::int16_t>(word));
    }
    return registers;
}

// Whether an answer to `a` could pass for one to `b`: the same station (station 0 is answered
// by any), the same function and the same length, and for writes the same echoed fields.
bool answersLookAlike(const QByteArray& a, const QByteArray& b) {
    if (a.size() < 8 || b.size() < 8) return false;
    const auto byte = [](const QByteArray& f, int i) { return static_cast<unsigned char>(f[i]); };
    const bool sameStation = byte(a, 0) == byte(b, 0) || byte(a, 0) == 0 || byte(b, 0) == 0;
    if (!sameStation || byte(a, 1) != byte(b, 1)) return false;
    const int function = byte(a, 1);
    if (function >= 1 && function <= 4) return a.mid(4, 2) == b.mid(4, 2);  // the count
    if (function == 6) return a.mid(2, 4) == b.mid(2, 4);                   // address and value
    return a.mid(2, 4) == b.mid(2, 4);                                      // address and count
}

}  // namespace

ModbusMaster::ModbusMaster(SerialControl& serial, Timer& tick, Timer& watchdog, LineEvents& events, QObject* parent)
    : QObject(parent),
      m_serial(serial),
      m_tick(tick),
      m_watchdog(watchdog),
      m_events(events),
      m_receive(
          serial, tick, events, [this](const QByteArray& frame) { onAnswer(frame); },
          [this](const QByteArray& bytes) { onDamaged(bytes); }) {
    m_receive.onUnawaitedFrame([this](const QByteArray& frame) { return onUnawaited(frame); });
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
    entry.owner = context;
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

const QObject* ModbusMaster::lineHeldBy() const {
    if (m_current) return m_current->owner;
    return m_givenUp ? m_givenUp->owner : nullptr;
}

bool ModbusMaster::waitingForQuiet() const {
    return m_givenUp && m_shortWait && m_serial.portOpen() && m_serial.commPort() == m_givenUp->port &&
           m_serial.settings() == m_givenUp->settings;
}

bool ModbusMaster::shortWaitOver() const {
    const qint64 since = m_tick.now() - m_givenUp->at;
    const bool quiet = m_receive.count() == 0 && std::min(m_receive.quietMs(), since) >= m_givenUp->quietMs;
    return quiet || since >= kLongestLateAnswerWait;
}

bool ModbusMaster::heldByGivenUp(const Entry& next) const {
    if (!m_givenUp || !m_serial.portOpen() || m_serial.commPort() != m_givenUp->port ||
        m_serial.settings() != m_givenUp->settings)
        return false;
    if (m_shortWait) return true;
    // Another try of the same request may take its earlier try's answer: it asks the same.
    if (!m_holdSameQuestion || m_givenUp->answered || next.id == m_givenUp->id ||
        !answersLookAlike(next.frame, m_givenUp->frame))
        return false;
    return m_tick.now() - m_givenUp->at < m_givenUp->timeoutMs;
}

void ModbusMaster::pump() {
    if (m_current || m_queue.empty()) return;
    if (m_givenUp && m_shortWait && shortWaitOver()) m_shortWait = false;
    if (heldByGivenUp(m_queue.front())) {
        if (!m_tick.isActive()) m_tick.start();  // the tick hands it over when the wait is over
        return;
    }
    Entry next = std::move(m_queue.front());
    m_queue.pop_front();
    // A function-6 write is answered with its own bytes, so on a line whose echo is not known
    // its first copy is taken for the echo. A read of the register first tells: its echo is
    // unmistakable, and an answer without one says the line does not echo.
    if (next.request.function == 6 && !m_receive.echoKnown().has_value() && m_serial.portOpen() && !next.echoAsked) {
        next.echoAsked = true;
        Entry probe;
        probe.id = 0;
        probe.request = ModbusRequest::read(next.request.station, next.request.address, 1);
        probe.request.timeoutMs = std::min(kEchoProbeTimeoutMs, next.request.timeoutMs);
        probe.request.label = QStringLiteral("判断回显 站%1").arg(next.request.station);
        probe.frame = probe.request.frame();
        probe.echoProbe = true;
        probe.owner = next.owner;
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
    entry.answeredDamaged = false;  // each try is answered, or not, on its own
    entry.gone = !m_serial.frameHeld();
    entry.sentAt = m_tick.now();
    m_receive.expect(entry.frame);
    m_events.sent(entry.frame, entry.request.label);
    // Armed at once, so an adapter that never reports the bytes written cannot leave the
    // request awaited for ever; the transmission-done event restarts it. A frame held by a
    // port still connecting has not left: its time-out starts when it does.
    m_watchdog.setInterval(entry.gone ? entry.request.timeoutMs : kLongestHeldFrameMs + entry.request.timeoutMs);
    m_watchdog.start();
    m_current = std::move(entry);
}

void ModbusMaster::frameGone() {
    if (!m_current) return;
    if (!m_current->gone) {
        // Held until now: what came before the frame really left cannot be its answer.
        m_receive.takeLeftovers();
        m_current->gone = true;
        m_current->sentAt = m_tick.now();
        m_watchdog.setInterval(m_current->request.timeoutMs);
    }
    m_watchdog.start();
}

void ModbusMaster::finish(Entry entry, ReplyOutcome outcome, const QByteArray& answer, const QString& message) {
    if (m_current && m_current->id == entry.id) m_current.reset();
    if (entry.echoProbe) {
        // Whatever came back told what it could; silence tells nothing. The write it was for
        // goes on, unless the line is gone.
        if (outcome == ReplyOutcome::LineLost && !m_queue.empty() && m_queue.front().request.function == 6) {
            Entry write = std::move(m_queue.front());
            m_queue.pop_front();
            return finish(std::move(write), outcome, {}, message);
        }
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
        if (entry.sentAt >= 0) reply.roundTripMs = m_tick.now() - entry.sentAt;
    }
    if ((outcome == ReplyOutcome::Exception || reply.gatewayFailed()) && answer.size() >= 3)
        reply.exceptionCode = static_cast<unsigned char>(answer[2]);
    if (outcome == ReplyOutcome::Answered && (entry.request.function == 3 || entry.request.function == 4))
        reply.registers = readRegisters(answer);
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
    if (!m_current) return;
    if (!m_current->gone) {
        // It never left: nothing can answer it, and it must not leave later.
        m_serial.dropHeldFrame();
        return;
    }
    GivenUp late;
    late.id = m_current->id;
    late.frame = m_current->frame;
    late.label = m_current->request.label;
    late.sentAt = m_current->sentAt;
    late.at = m_tick.now();
    late.timeoutMs = m_current->request.timeoutMs;
    // A request given a short time-out (a scan) was given it because answers come fast on
    // that line; its late answer is as quick.
    late.quietMs = std::min(kQuietTicksForLateAnswer, std::max(1, m_current->request.timeoutMs / 2));
    late.answered = m_current->answeredDamaged;
    late.port = m_serial.commPort();
    late.settings = m_serial.settings();
    late.owner = m_current->owner;
    m_givenUp = late;
    m_shortWait = true;
    if (!m_tick.isActive()) m_tick.start();
}

void ModbusMaster::cancel(quint64 id) {
    if (m_current && m_current->id == id) {
        if (!m_current->done) return;  // cancelled already
        ModbusReply reply;
        reply.id = id;
        reply.request = m_current->request;
        reply.outcome = ReplyOutcome::Cancelled;
        reply.requestFrame = m_current->frame;
        reply.attempts = m_current->attempts;
        const ReplyHandler done = std::exchange(m_current->done, nullptr);
        const bool deliver = !m_current->hasContext || m_current->context;
        m_current->request.retries = 0;
        if (!m_current->gone) {
            // Still held by a connecting port: it never goes out, and nothing is awaited.
            m_serial.dropHeldFrame();
            m_watchdog.stop();
            m_receive.expectNothing();
            m_events.abandoned();
            m_current.reset();
            if (deliver) done(reply);
            return pump();
        }
        // Its sender is told now; the line still waits for its answer (or its time-out), which
        // may come at any moment and must not pass for the next request's.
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

void ModbusMaster::cancelAll(QObject* owner) {
    std::vector<quint64> ids;
    // The queue first, so ending the request out does not hand the next one over.
    for (const Entry& entry : m_queue)
        if (entry.owner == owner && !entry.echoProbe) ids.push_back(entry.id);
    if (m_current && m_current->owner == owner && !m_current->echoProbe) ids.push_back(m_current->id);
    // What has come so far was on its way to the owner's requests: nobody's now.
    if (!ids.empty()) m_receive.takeLeftovers();
    for (quint64 id : ids) cancel(id);
    // The engine's own probe goes on: the write it was for is gone, the line still learns.
}

void ModbusMaster::takeLine(QObject* owner, const QString& why) { endEvery(ReplyOutcome::LineTaken, why, owner); }

void ModbusMaster::endEvery(ReplyOutcome outcome, const QString& why, QObject* except) {
    std::deque<Entry> ended, kept;
    for (Entry& entry : m_queue) {
        if (except && entry.owner == except)
            kept.push_back(std::move(entry));
        else
            ended.push_back(std::move(entry));
    }
    m_queue.swap(kept);
    if (m_current && !(except && m_current->owner == except)) {
        m_events.abandoned();
        giveUp();  // its answer may still come, and must not pass for the next request's
        ended.push_front(std::move(*m_current));
        m_current.reset();
    }
    for (Entry& entry : ended) {
        if (entry.echoProbe) continue;
        finish(std::move(entry), outcome, {}, why);
    }
    pump();
}

void ModbusMaster::lineGone(const QString& why) {
    m_events.lineGone();
    m_watchdog.stop();
    m_receive.expectNothing();
    m_receive.forgetLineEchoes();
    m_givenUp.reset();
    m_shortWait = false;
    std::deque<Entry> ended;
    if (m_current) ended.push_back(std::move(*m_current));
    m_current.reset();
    for (Entry& entry : m_queue) ended.push_back(std::move(entry));
    m_queue.clear();
    m_serial.dropHeldFrame();
    for (Entry& entry : ended) {
        if (entry.echoProbe) continue;
        finish(std::move(entry), ReplyOutcome::LineLost, {}, why);
    }
}

void ModbusMaster::reset() {
    std::deque<Entry> queued;
    queued.swap(m_queue);
    for (Entry& entry : queued) finish(std::move(entry), ReplyOutcome::Cancelled);
    if (m_current && !m_current->echoProbe) cancel(m_current->id);
    m_current.reset();
    m_queue.clear();
    m_watchdog.stop();
    m_tick.stop();
    m_receive.reset();
    m_givenUp.reset();
    m_shortWait = false;
}

void ModbusMaster::onComm() {
    switch (m_serial.commEvent()) {
        case SerialControl::DataReceived:
            m_receive.onData();
            // The engine's probe has done its work once the echo has shown: the write it was
            // for need not wait for the module's answer to it.
            if (m_current && m_current->echoProbe && m_receive.echoKnown() == true) {
                giveUp();  // its answer may still come: the write waits for the line to fall quiet
                Entry probe = std::move(*m_current);
                m_current.reset();
                finish(std::move(probe), ReplyOutcome::Timeout);
                break;
            }
            // A line that never falls quiet starves the tick; the waits are on the clock, so
            // they are looked at here too.
            if (m_givenUp && !m_current) pump();
            break;
        case SerialControl::TransmissionDone:
            // The watchdog runs from the frame having left; an answer that ended before the
            // adapter said so leaves nothing to watch.
            frameGone();
            break;
        default: break;
    }
}

void ModbusMaster::onTick() {
    m_receive.tick();
    if (m_givenUp) {
        if (m_shortWait && shortWaitOver()) m_shortWait = false;
        if (!m_shortWait && m_tick.now() - m_givenUp->at >= m_givenUp->timeoutMs) m_givenUp.reset();
        if (!m_current) pump();
    }
    // An idle line costs nothing: the tick runs while a frame is collected, the short wait is
    // on, or a request is held; a hold that ran out is seen when the next request comes.
    const bool waiting = m_givenUp && (m_shortWait || (!m_current && !m_queue.empty()));
    if (m_receive.count() == 0 && !waiting) m_tick.stop();
}

void ModbusMaster::onWatchdog() {
    m_watchdog.stop();
    if (!m_current) return;
    if (!m_current->gone) {
        // Held past any connection's limit without the port saying why: the port's failure.
        Entry entry = std::move(*m_current);
        m_current.reset();
        m_serial.dropHeldFrame();
        m_receive.expectNothing();
        m_events.lineGone();
        return finish(std::move(entry), ReplyOutcome::LineLost, {}, QStringLiteral("网络连接未能建立，数据未发送！"));
    }
    m_events.timedOut();
    giveUp();
    Entry entry = std::move(*m_current);
    m_current.reset();
    if (retry(entry)) return pump();  // handed over again once the line is quiet
    // Only damaged bytes came back, no answer: a module is there, heard wrong (its baud, a
    // line that garbles everything). That is a failed check, not silence. The designed
    // window leaves such a request to its watchdog and counts a time-out.
    if (!entry.damage.isEmpty() && !entry.request.waitPastDamage) {
        const QByteArray damage = entry.damage;
        return finish(std::move(entry), ReplyOutcome::CheckFailed, damage);
    }
    finish(std::move(entry), ReplyOutcome::Timeout);
}

bool ModbusMaster::onUnawaited(const QByteArray& frame) {
    // The late answer of the request given up: recorded with how late it came, and the next
    // request that asks the same may go now.
    bool late = false;
    if (m_givenUp && frames::answerShape(byteSpan(m_givenUp->frame), byteSpan(frame)) == frames::AnswerShape::Whole) {
        // Late by when its last byte came, not by when the silence behind it ended the frame.
        const qint64 cameAt = m_tick.now() - m_receive.quietMs();
        m_events.lateAnswer(frame, m_givenUp->label, cameAt - m_givenUp->sentAt);
        m_givenUp.reset();
        m_shortWait = false;
        late = true;
    }
    emit frameNobodyAwaited(frame);
    if (late && !m_current) pump();
    return late;
}

void ModbusMaster::onAnswer(const QByteArray& frame) {
    if (!m_current) return;
    m_watchdog.stop();
    Entry entry = std::move(*m_current);
    m_current.reset();
    finish(std::move(entry),
           frames::isExceptionAnswer(byteSpan(frame)) ? exceptionOutcome(static_cast<unsigned char>(frame[2]))
                                                      : ReplyOutcome::Answered,
           frame);
}

void ModbusMaster::onDamaged(const QByteArray& bytes) {
    emit frameDamaged(bytes);
    if (!m_current) return;
    const bool ownAnswer = frames::answerShape(byteSpan(m_current->frame), byteSpan(bytes)) == frames::AnswerShape::Damaged;
    if (ownAnswer) m_current->answeredDamaged = true;
    if (m_current->request.waitPastDamage) return;
    // Noise or a fragment is no answer: the module's may still come, and the request waits
    // for it. Its own answer arrived damaged (its length, station and function): the module
    // has answered and will not again, so the request is settled now.
    if (!ownAnswer) {
        // The latest is what the request ends with, if nothing better comes.
        m_current->damage = bytes;
        return;
    }
    m_watchdog.stop();
    m_receive.expectNothing();
    Entry entry = std::move(*m_current);
    m_current.reset();
    if (retry(entry)) return pump();
    finish(std::move(entry), ReplyOutcome::CheckFailed, bytes);
}
