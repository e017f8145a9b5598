/*
 * Tallies line events for the status display: lineEvent updates counters and round-trip figures
 * and emits changed, reset zeros them, and the text methods render the tallies, always the five
 * main counts and the others only when nonzero.
 */
#include "monitor/line_counters.h"

#include <algorithm>

LineCounters::LineCounters(QObject* parent) : QObject(parent) {}

void LineCounters::lineEvent(const LineEvent& event) {
    using Kind = LineEvent::Kind;
    // Taken before the switch so Echo and repeated CheckFailed events can return early, without
    // changed, when the echo state stays the same.
    const bool echoChanged = event.lineEchoes != m_lineEchoes;
    m_lineEchoes = event.lineEchoes;
    switch (event.kind) {
        case Kind::Sent: ++m_sent; break;
        // An exception answer falls through so it also counts as an answer and gives a round-trip
        // time.
        case Kind::Exception: ++m_exceptions; [[fallthrough]];
        case Kind::Answer:
            ++m_answers;
            // The guard keeps the count from going below zero.
            if (event.replacesCheckFailure && m_checkFailures > 0) --m_checkFailures;
            if (event.sinceRequestMs >= 0) {
                const qint64 ms = event.sinceRequestMs;
                // The first timed answer sets both ends, since min and max start at 0: times 40
                // then 25 give min 25, max 40, sum 65 over 2 trips.
                m_minMs = m_roundTrips ? std::min(m_minMs, ms) : ms;
                m_maxMs = m_roundTrips ? std::max(m_maxMs, ms) : ms;
                m_sumMs += ms;
                ++m_roundTrips;
                m_lastMs = ms;
            }
            break;
        case Kind::CheckFailed:
            // A repeated outcome is not counted again, and emits changed only when the echo state
            // changed.
            if (event.repeatsOutcome && !echoChanged) return;
            if (!event.repeatsOutcome) ++m_checkFailures;
            break;
        case Kind::Gateway: ++m_gateway; break;
        case Kind::Timeout: ++m_timeouts; break;
        case Kind::LineLost: ++m_linesLost; break;
        case Kind::Abandoned: ++m_abandoned; break;
        case Kind::Unexpected:
            ++m_stray;
            if (event.lateMs >= 0) {
                // A stray answer that came late also counts as late, with its lateness kept.
                ++m_late;
                m_lastLateMs = event.lateMs;
            }
            break;
        case Kind::Echo:
            if (!echoChanged) return;
            break;
    }
    emit changed();
}

void LineCounters::reset() {
    m_sent = m_answers = m_timeouts = m_checkFailures = m_exceptions = m_gateway = 0;
    m_linesLost = m_abandoned = m_stray = m_late = 0;
    m_lastLateMs = -1;
    m_roundTrips = m_minMs = m_maxMs = m_sumMs = 0;
    // -1 makes roundTripText show a dash until the next timed answer.
    m_lastMs = -1;
    emit changed();
}

QString LineCounters::text() const {
    QString text = QStringLiteral("发送 %1  应答 %2  超时 %3  校验错 %4  异常 %5")
                       .arg(m_sent)
                       .arg(m_answers)
                       .arg(m_timeouts)
                       .arg(m_checkFailures)
                       .arg(m_exceptions);
    // Extra counts appear only when nonzero.
    if (m_gateway) text += QStringLiteral("  网关 %1").arg(m_gateway);
    if (m_linesLost) text += QStringLiteral("  断开 %1").arg(m_linesLost);
    if (m_abandoned) text += QStringLiteral("  放弃 %1").arg(m_abandoned);
    if (m_stray) text += QStringLiteral("  多余 %1").arg(m_stray);
    return text;
}

QString LineCounters::shortText() const {
    QString text = QStringLiteral("发%1 答%2 超%3 校%4 异%5")
                       .arg(m_sent)
                       .arg(m_answers)
                       .arg(m_timeouts)
                       .arg(m_checkFailures)
                       .arg(m_exceptions);
    if (m_gateway) text += QStringLiteral(" 网%1").arg(m_gateway);
    if (m_linesLost) text += QStringLiteral(" 断%1").arg(m_linesLost);
    if (m_abandoned) text += QStringLiteral(" 弃%1").arg(m_abandoned);
    if (m_stray) text += QStringLiteral(" 余%1").arg(m_stray);
    return text;
}

QString LineCounters::roundTripText() const {
    return m_lastMs < 0 ? QStringLiteral("往返 -") : QStringLiteral("往返 %1 ms").arg(m_lastMs);
}

QString LineCounters::roundTripToolTip() const {
    if (!m_roundTrips) return QStringLiteral("尚无应答");
    return QStringLiteral("最短 %1 ms  平均 %2 ms  最长 %3 ms")
        .arg(m_minMs)
        .arg(averageRoundTripMs(), 0, 'f', 1)
        .arg(m_maxMs);
}
