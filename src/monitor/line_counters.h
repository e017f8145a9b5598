#pragma once
// Counts what happened on the line since the last reset, and the round trip of answered
// requests. QtCore only; the status strip shows it.
#include "engine/line_event.h"

#include <QObject>
#include <QString>

class LineCounters : public QObject, public LineObserver {
    Q_OBJECT
public:
    explicit LineCounters(QObject* parent = nullptr);

    void lineEvent(const LineEvent& event) override;
    void reset();

    qint64 sent() const { return m_sent; }
    qint64 answers() const { return m_answers; }  // good answers and exception answers
    qint64 timeouts() const { return m_timeouts; }
    qint64 checkFailures() const { return m_checkFailures; }  // requests whose answer failed the check
    qint64 exceptions() const { return m_exceptions; }  // the modules' exceptions
    // Requests a MODBUS TCP gateway answered for a module it could not reach (0A, 0B): neither
    // an answer nor a time-out.
    qint64 gatewayFailures() const { return m_gateway; }
    qint64 linesLost() const { return m_linesLost; }  // requests out when the line was lost or closed
    qint64 abandoned() const { return m_abandoned; }  // requests the next one went out ahead of
    qint64 strayFrames() const { return m_stray; }    // bytes nobody awaited
    // Of those, answers that came after their request was given up, and the latest one's delay
    // from its request (ms; -1 before any): the module answers later than the wait.
    qint64 lateAnswers() const { return m_late; }
    qint64 lastLateMs() const { return m_lastLateMs; }
    // Every request sent ends in one of these; the request still out is the only difference.
    qint64 outcomes() const {
        return m_answers + m_timeouts + m_checkFailures + m_gateway + m_linesLost + m_abandoned;
    }
    // The line hands requests back (an echoing RS-485 adapter), as last found.
    bool lineEchoes() const { return m_lineEchoes; }

    // Round trip: request handed over to answer complete, in ms; -1 before the first answer.
    qint64 lastRoundTripMs() const { return m_lastMs; }
    qint64 minRoundTripMs() const { return m_roundTrips ? m_minMs : -1; }
    qint64 maxRoundTripMs() const { return m_roundTrips ? m_maxMs : -1; }
    double averageRoundTripMs() const { return m_roundTrips ? double(m_sumMs) / m_roundTrips : -1; }

    // "发送 12  应答 11  超时 1  校验错 0  异常 0"; "网关 2", "断开 1", "放弃 1" and "多余 3"
    // follow once they are not 0.
    QString text() const;
    // The same counts with one-character labels, for a narrow strip: "发12 答11 超1 校0 异0".
    QString shortText() const;
    QString roundTripText() const;     // "往返 23 ms", "往返 -" before the first answer
    QString roundTripToolTip() const;  // "最短 12 ms  平均 18.5 ms  最长 30 ms"

signals:
    void changed();

private:
    qint64 m_sent = 0;
    qint64 m_answers = 0;
    qint64 m_timeouts = 0;
    qint64 m_checkFailures = 0;
    qint64 m_exceptions = 0;
    qint64 m_gateway = 0;
    qint64 m_linesLost = 0;
    qint64 m_abandoned = 0;
    qint64 m_stray = 0;
    qint64 m_late = 0;
    qint64 m_lastLateMs = -1;
    bool m_lineEchoes = false;
    qint64 m_roundTrips = 0;
    qint64 m_lastMs = -1;
    qint64 m_minMs = 0;
    qint64 m_maxMs = 0;
    qint64 m_sumMs = 0;
};
