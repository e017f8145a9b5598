#pragma once
// The one source of what happened on the line. The places that send, complete frames, time out
// and interpret answers report here; counters, the traffic record, the chart and the recorder
// listen. Nobody reads the window's hex texts back.
#include "engine/line_event.h"

#include <QElapsedTimer>
#include <functional>
#include <vector>

class LineEvents {
public:
    void addObserver(LineObserver* observer) { m_observers.push_back(observer); }
    // An observer that goes before the engine does must say so.
    void removeObserver(LineObserver* observer) { std::erase(m_observers, observer); }

    // A request handed to the line; its round trip is timed from here. One still without an
    // outcome is given up first (Abandoned).
    void sent(const QByteArray& frame, const QString& request);
    // A completed frame: an answer, an exception, a failed check, an echo or bytes nobody
    // awaited (with what the line knows of them in `note`). A gateway's own exception (0A, 0B)
    // is told as such, not as the module's.
    void received(LineEvent::Kind kind, const QByteArray& bytes, int exceptionCode = 0, const QString& note = {});
    // The answer of a request given up came after all, `lateMs` after the request went out:
    // bytes nobody awaited, recorded with the request and how late.
    void lateAnswer(const QByteArray& frame, const QString& request, qint64 lateMs);
    // The watchdog gave the awaited request up: a time-out, unless a damaged answer already
    // ended it.
    void timedOut();
    // The line was lost or closed: a request still out ends there.
    void lineGone();
    // The sender no longer waits for the request out: it ends unanswered.
    void abandoned();
    // What the receive path found out about the line; stamped on every event from now on.
    void setLineEchoes(bool echoes);
    bool lineEchoes() const { return m_lineEchoes; }

private:
    LineEvent event(LineEvent::Kind kind) const;
    void tell(const LineEvent& event);

    std::vector<LineObserver*> m_observers;
    // Where the latest request stands: each one sent gets exactly one outcome event.
    enum class Outcome { None, Awaited, CheckFailed };
    void endAwaited(LineEvent::Kind kind);

    QElapsedTimer m_sinceRequest;  // invalid while no request is out
    QString m_request;
    Outcome m_outcome = Outcome::None;
    bool m_lineEchoes = false;
};

// A request in words for the traffic record: "读 站1 地址0 个数4", "写 站1 地址10 个数2",
// "自动读取 站1 地址0 个数4".
QString describeRequest(const QByteArray& frame, bool poll);
