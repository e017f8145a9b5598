#pragma once
// The MODBUS master on one line: every request, whoever sends it, goes through one queue and
// one lifecycle here.
//
//   submit → queued → handed over → awaited under its watchdog → exactly one outcome
//
// Handing over takes whatever still waits on the line off it first (bytes that arrived before
// a request went out cannot be its answer), and waits while the line is not quiet after a
// request was given up (its answer may still come, late, and must not pass for the next
// one's). An answer is accepted only when it is the request's own (see ReceivePath). A request
// that has retries left is handed over again after a time-out or a damaged answer.
#include "common/timers.h"
#include "engine/line_events.h"
#include "engine/modbus_reply.h"
#include "engine/modbus_request.h"
#include "engine/receive_path.h"
#include "serial/serial_control.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <optional>

class ModbusMaster final : public QObject {
    Q_OBJECT
public:
    // After the watchdog gives a request up, the next one waits until the line has been quiet
    // this long: a module that misses its time by a little (a slow gateway, a module busy
    // writing its flash) has answered by then. Below the 200 ms default poll interval, so a
    // poll is not put off by a tick. Half the request's time-out when that is shorter.
    static constexpr int kQuietTicksForLateAnswer = 150;
    // A line that never falls quiet (another master's traffic) must not hold requests for ever.
    static constexpr int kLongestLateAnswerWait = 1000;
    // A frame held by a network port that is still connecting: the port gives up connecting
    // before this, and says why; the watchdog runs from when the frame has gone out.
    static constexpr int kLongestHeldFrameMs = 4000;
    // An echo comes back while the request is still going out; this is long enough for an
    // adapter's latency timer and a device server some hundred milliseconds away. The write's
    // own time-out when that is shorter. A probe that hears nothing leaves the echo unknown.
    static constexpr int kEchoProbeTimeoutMs = 1000;

    using ReplyHandler = std::function<void(const ModbusReply&)>;

    // `tick` is the 1 ms frame-end timer, `watchdog` the response timer; both are the
    // master's to start and stop.
    ModbusMaster(SerialControl& serial, Timer& tick, Timer& watchdog, LineEvents& events, QObject* parent = nullptr);

    // Queues the request; `done` runs exactly once with its outcome (at once for a refused
    // one), unless `context` is given and destroyed first. The context is also the request's
    // owner: the client that may cancel it with cancelAll(). Returns the request's id.
    quint64 submit(const ModbusRequest& request, ReplyHandler done, QObject* context = nullptr);
    // Ends the request as cancelled: taken from the queue, or, if it is out, told as cancelled
    // at once while the line goes on waiting for its answer or its time-out (that answer may
    // come at any moment and must not pass for the next request's).
    void cancel(quint64 id);
    // Cancels the requests of one owner; the other clients' go on.
    void cancelAll(QObject* owner);
    // A procedure that switches ports or bauds (the search) takes the line: every request of
    // another owner ends as LineTaken with `why`.
    void takeLine(QObject* owner, const QString& why);
    // The port was closed or went away: every request ends as line lost.
    void lineGone(const QString& why);
    // Back to a new line's state, every request ended as cancelled.
    void reset();

    bool busy() const { return m_current.has_value() || !m_queue.empty(); }
    bool awaiting() const { return m_current.has_value(); }
    // Waiting for the line to fall quiet after a request was given up.
    bool waitingForQuiet() const;
    // After a request is given up, the next one that asks the same (its answer would look the
    // same) is held until the late answer has come or one more time-out has passed. On by
    // default; the designed window keeps its own pacing of polls for now.
    void setHoldingTheSameQuestion(bool on) { m_holdSameQuestion = on; }
    // Ends every request now, with the given outcome (the line is gone or taken).
    void endEvery(ReplyOutcome outcome, const QString& why, QObject* except = nullptr);
    const ReceivePath& receivePath() const { return m_receive; }
    std::optional<bool> lineEchoes() const { return m_receive.echoKnown(); }
    LineEvents& events() { return m_events; }
    // Whose request the line carries: the one out, or the one given up while its answer may
    // still come; nullptr when neither. A damaged frame now is that client's to report.
    const QObject* lineHeldBy() const;

signals:
    // A frame failed its check, awaited or not (the window says so in a box).
    void frameDamaged(const QByteArray& bytes);
    // A good frame that answers no request out (the window still shows every good frame).
    void frameNobodyAwaited(const QByteArray& bytes);

private:
    struct Entry {
        quint64 id = 0;
        ModbusRequest request;
        QByteArray frame;
        ReplyHandler done;
        QPointer<QObject> context;
        bool hasContext = false;
        int attempts = 0;
        bool echoProbe = false;  // the engine's own read that tells whether the line echoes
        bool gone = false;       // its frame has left (not held by a connecting port)
        bool echoAsked = false;  // a write whose probe has been made: it goes next, whatever it told
        bool answeredDamaged = false;  // its own answer came, damaged: no late answer will follow
        qint64 sentAt = -1;      // when it went out, on the engine's clock
        const QObject* owner = nullptr;  // the client whose request it is (its context)
        // Damaged bytes that came while it was out, not shaped like its answer: at the wrong
        // baud that is all that comes back. Kept so that it does not end as plain silence.
        QByteArray damage;
    };

    // A request given up while its answer may still come: the next request whose answer looks
    // the same waits for that answer, or for one more time-out; any other request waits only
    // for the line to fall quiet.
    struct GivenUp {
        quint64 id = 0;
        QByteArray frame;
        QString label;
        qint64 sentAt = 0;
        qint64 at = 0;
        int timeoutMs = 0;
        int quietMs = 0;
        bool answered = false;  // its answer came damaged: only the short quiet wait is kept
        int port = 0;
        QString settings;
        const QObject* owner = nullptr;
    };

    void pump();
    // Whether the request must wait for the answer of the one given up before it.
    bool heldByGivenUp(const Entry& next) const;
    bool shortWaitOver() const;
    // A good frame nobody awaited: the given-up request's late answer, or stray bytes.
    bool onUnawaited(const QByteArray& frame);
    void frameGone();
    void handOver(Entry entry);
    void finish(Entry entry, ReplyOutcome outcome, const QByteArray& answer = {}, const QString& message = {});
    void giveUp();  // the request out is abandoned: its answer may still come
    bool retry(Entry& entry);

    void onComm();
    void onTick();
    void onWatchdog();
    void onAnswer(const QByteArray& frame);
    void onDamaged(const QByteArray& bytes);

    SerialControl& m_serial;
    Timer& m_tick;
    Timer& m_watchdog;
    LineEvents& m_events;
    ReceivePath m_receive;
    std::deque<Entry> m_queue;
    std::optional<Entry> m_current;
    quint64 m_nextId = 1;
    // The request given up last, while its answer may still come on the port and settings it
    // was sent on.
    std::optional<GivenUp> m_givenUp;
    bool m_shortWait = false;  // the short quiet wait after it is still on
    bool m_holdSameQuestion = true;
};
