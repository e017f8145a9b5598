#include "cli/poll_tally.h"

namespace cli {

QString PollTally::summary() const {
    QString line = QStringLiteral("polls=%1 answered=%2 timeouts=%3 crc=%4 exceptions=%5 lost=%6")
                       .arg(m_total.polls)
                       .arg(m_total.answered)
                       .arg(m_total.timeouts)
                       .arg(m_total.crc)
                       .arg(m_total.exceptions)
                       .arg(m_lost ? 1 : 0);
    // Added only where a gateway spoke, so the line of a serial port reads as it always has.
    const bool gateway = m_total.gateway > 0;
    if (gateway) line += QStringLiteral(" gateway=%1").arg(m_total.gateway);
    if (m_stations.size() < 2) return line;
    for (const auto& [station, c] : m_stations) {
        line += QStringLiteral(" s%1.polls=%2 s%1.answered=%3 s%1.timeouts=%4 s%1.crc=%5 s%1.exceptions=%6")
                    .arg(station)
                    .arg(c.polls)
                    .arg(c.answered)
                    .arg(c.timeouts)
                    .arg(c.crc)
                    .arg(c.exceptions);
        if (gateway) line += QStringLiteral(" s%1.gateway=%2").arg(station).arg(c.gateway);
    }
    return line;
}

int PollTally::exitCode(bool strict) const {
    if (m_lost) return kPortFailed;
    if (m_total.answered > 0 && !strict) return kDone;
    if (m_worst != kDone) return m_worst;
    // Nothing failed and nothing answered: the run was stopped before its first poll ended.
    return m_total.answered > 0 ? kDone : kNoAnswer;
}

}  // namespace cli
