#include "cli/poll_tally.h"

namespace cli {

QString PollTally::summary() const {
    return QStringLiteral("polls=%1 answered=%2 timeouts=%3 crc=%4 exceptions=%5")
        .arg(m_polls)
        .arg(m_answered)
        .arg(m_timeouts)
        .arg(m_crc)
        .arg(m_exceptions);
}

int PollTally::exitCode(bool strict) const {
    if (m_answered > 0 && !strict) return kDone;
    if (m_worst != kDone) return m_worst;
    // Nothing failed and nothing answered: the run was stopped before its first poll ended.
    return m_answered > 0 ? kDone : kNoAnswer;
}

}  // namespace cli
