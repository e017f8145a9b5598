#pragma once
// The outcomes of a run of requests, the summary line a script can parse, and the exit code.
#include "cli/exit_codes.h"

#include <QString>
#include <map>

namespace cli {

class PollTally {
public:
    void answered(int station = 0) { count(station).answered++, ++m_total.polls, ++m_total.answered; }
    void timedOut(int station = 0) { note(kNoAnswer), count(station).timeouts++, ++m_total.polls, ++m_total.timeouts; }
    void checkFailed(int station = 0) { note(kCheckFailed), count(station).crc++, ++m_total.polls, ++m_total.crc; }
    void exception(int station = 0) { note(kException), count(station).exceptions++, ++m_total.polls, ++m_total.exceptions; }
    // A MODBUS TCP gateway answered for the module (0A, 0B).
    void gatewayFailed(int station = 0) { note(kGateway), count(station).gateway++, ++m_total.polls, ++m_total.gateway; }
    // The port failed or went away under the run: the run ends there, whatever was answered.
    void portFailed() { note(kPortFailed), ++m_total.polls, m_lost = true; }

    int polls() const { return m_total.polls; }
    int answeredCount() const { return m_total.answered; }

    // polls=10 answered=9 timeouts=1 crc=0 exceptions=0 lost=0, " gateway=2" once a gateway
    // has answered for a module, and with several stations each station's own counts after it:
    // s2.polls=5 s2.answered=4 ...
    QString summary() const;
    // A lost line: 5. Otherwise 0 when any poll was answered (unless strict); else the code of
    // the worst failure.
    int exitCode(bool strict) const;

private:
    struct Counts {
        int polls = 0, answered = 0, timeouts = 0, crc = 0, exceptions = 0, gateway = 0;
    };
    Counts& count(int station) {
        Counts& c = m_stations[station];
        ++c.polls;
        return c;
    }
    void note(int code) {
        if (severity(code) > severity(m_worst)) m_worst = code;
    }
    Counts m_total;
    std::map<int, Counts> m_stations;
    bool m_lost = false;
    int m_worst = kDone;
};

}  // namespace cli
