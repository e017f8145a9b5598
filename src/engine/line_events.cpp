#include "engine/line_events.h"

LineEvent LineEvents::event(LineEvent::Kind kind) const {
    LineEvent e;
    e.kind = kind;
    e.time = QDateTime::currentDateTime();
    e.request = m_request;
    e.lineEchoes = m_lineEchoes;
    if (m_sinceRequest.isValid()) e.sinceRequestMs = m_sinceRequest.elapsed();
    return e;
}

void LineEvents::tell(const LineEvent& event) {
    for (LineObserver* observer : m_observers) observer->lineEvent(event);
}

void LineEvents::endAwaited(LineEvent::Kind kind) {
    // After a failed check the request has had its outcome: it only stops being awaited.
    if (m_outcome == Outcome::Awaited) tell(event(kind));
    m_outcome = Outcome::None;
    m_sinceRequest.invalidate();
}

void LineEvents::sent(const QByteArray& frame, const QString& request) {
    // The tool stopped waiting for the one before (a second read while the first was out,
    // automatic reading switched on): it ends unanswered, so the counts still add up.
    endAwaited(LineEvent::Kind::Abandoned);
    m_outcome = Outcome::Awaited;
    m_request = request;
    m_sinceRequest.start();
    LineEvent e = event(LineEvent::Kind::Sent);
    e.sinceRequestMs = -1;
    e.bytes = frame;
    tell(e);
}

void LineEvents::received(LineEvent::Kind kind, const QByteArray& bytes, int exceptionCode, const QString& note) {
    using Kind = LineEvent::Kind;
    if (kind == Kind::Exception && (exceptionCode == 0x0A || exceptionCode == 0x0B)) kind = Kind::Gateway;
    LineEvent e = event(kind);
    e.bytes = bytes;
    e.exceptionCode = exceptionCode;
    e.note = note;
    if (kind == Kind::Unexpected) {
        e.sinceRequestMs = -1;
        e.request.clear();
    }
    const bool answer = kind == Kind::Answer || kind == Kind::Exception || kind == Kind::Gateway;
    if (kind == Kind::CheckFailed) {
        // The damaged answer is the request's outcome; the request stays awaited, so a good
        // answer may still come and take its place.
        e.repeatsOutcome = m_outcome != Outcome::Awaited;
        m_outcome = Outcome::CheckFailed;
    } else if (answer) {
        e.replacesCheckFailure = m_outcome == Outcome::CheckFailed;
    }
    tell(e);
    // An answer settles its request: later frames have no round trip to show.
    if (answer) {
        m_outcome = Outcome::None;
        m_sinceRequest.invalidate();
    }
}

void LineEvents::lateAnswer(const QByteArray& frame, const QString& request, qint64 lateMs) {
    LineEvent e = event(LineEvent::Kind::Unexpected);
    e.bytes = frame;
    e.sinceRequestMs = -1;
    e.lateMs = lateMs;
    e.request = QStringLiteral("%1 迟到 %2 s").arg(request).arg(double(lateMs) / 1000.0, 0, 'f', 1);
    tell(e);
}

void LineEvents::timedOut() { endAwaited(LineEvent::Kind::Timeout); }

void LineEvents::lineGone() { endAwaited(LineEvent::Kind::LineLost); }

void LineEvents::abandoned() { endAwaited(LineEvent::Kind::Abandoned); }

void LineEvents::setLineEchoes(bool echoes) { m_lineEchoes = echoes; }


QString describeRequest(const QByteArray& frame, bool poll) {
    if (frame.size() < 6) return {};
    const auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(frame[i])); };
    const unsigned station = byte(0);
    const unsigned function = byte(1);
    const unsigned address = byte(2) * 256 + byte(3);
    const unsigned count = function == 6 ? 1 : byte(4) * 256 + byte(5);
    const QString fields = QStringLiteral("站%1 地址%2 个数%3").arg(station).arg(address).arg(count);
    if (poll) return QStringLiteral("自动读取 ") + fields;
    if (function >= 1 && function <= 4) return QStringLiteral("读 ") + fields;
    return QStringLiteral("写 ") + fields;
}
