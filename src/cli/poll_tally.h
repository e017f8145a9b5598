#pragma once
// The outcomes of a run of requests, the summary line a script can parse, and the exit code.
#include "cli/exit_codes.h"

#include <QString>

namespace cli {

class PollTally {
public:
    void answered() { ++m_polls, ++m_answered; }
    void timedOut() { note(kNoAnswer), ++m_polls, ++m_timeouts; }
    void checkFailed() { note(kCheckFailed), ++m_polls, ++m_crc; }
    void exception() { note(kException), ++m_polls, ++m_exceptions; }
    // The port failed under the run: no request of this poll went out.
    void portFailed() { note(kPortFailed), ++m_polls; }

    int polls() const { return m_polls; }
    int answeredCount() const { return m_answered; }

    // polls=10 answered=9 timeouts=1 crc=0 exceptions=0
    QString summary() const;
    // 0 when any poll was answered (unless strict); else the code of the worst failure.
    int exitCode(bool strict) const;

private:
    void note(int code) {
        if (severity(code) > severity(m_worst)) m_worst = code;
    }
    int m_polls = 0, m_answered = 0, m_timeouts = 0, m_crc = 0, m_exceptions = 0;
    int m_worst = kDone;
};

}  // namespace cli
