#pragma once
// One request through the line engine, followed until the engine has settled it, with its
// outcome as a script or a production run needs it. The engine decides everything on the
// line; this only listens.
#include "engine/line_client.h"
#include "monitor/line_event.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class LineEngine;

enum class RequestOutcome { Answered, Exception, CheckFailed, Timeout, PortFailed, Refused };

struct RequestResult {
    RequestOutcome outcome = RequestOutcome::Timeout;
    int exceptionCode = 0;
    QString message;                       // the engine's notice, for a refusal or a port
    QByteArray request, answer;            // the frames, for --raw
    qint64 roundTripMs = -1;
    std::optional<std::vector<int>> registers;  // a read's answer, signed 16-bit values
    bool followed = false;                       // a parameter write the line has followed
};

class RequestRun final : public QObject, public LineObserver {
    Q_OBJECT
public:
    explicit RequestRun(LineEngine& engine, QObject* parent = nullptr);
    ~RequestRun() override;

    // Issues the request (a call on the engine); finished() comes exactly once afterwards.
    void start(const std::function<void()>& issue);
    bool running() const { return m_running; }

    // What the client was told while the request ran.
    void notice(Notice notice, const QString& text);

    void lineEvent(const LineEvent& event) override;

signals:
    void finished(const RequestResult& result);

private:
    void settleSoon();
    void settleIfIdle();
    void finish();

    LineEngine& m_engine;
    RequestResult m_result;
    bool m_running = false;
    bool m_sent = false;
    bool m_answered = false, m_exception = false, m_checkFailed = false, m_timedOut = false;
    std::optional<RequestOutcome> m_failure;  // refused or port, from a notice
    QTimer m_settle;                   // runs the idle check after the engine's handler returned
    QTimer m_guard;                    // a request the engine never settles still ends
};
