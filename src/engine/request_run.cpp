#include "engine/request_run.h"

#include "common/texts.h"
#include "engine/line_engine.h"
#include "reply/reply_decode.h"

namespace {
// Longer than the engine's watchdog (2 s after the frame left), so the engine always settles
// first when the line behaves; this only catches a request nobody settles.
constexpr int kGuardMs = 5000;
}  // namespace

RequestRun::RequestRun(LineEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {
    engine.events().addObserver(this);
    m_settle.setSingleShot(true);
    m_settle.setInterval(0);
    connect(&m_settle, &QTimer::timeout, this, &RequestRun::settleIfIdle);
    m_guard.setSingleShot(true);
    m_guard.setInterval(kGuardMs);
    connect(&m_guard, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        finish();
    });
}

RequestRun::~RequestRun() { m_engine.events().removeObserver(this); }

void RequestRun::start(const std::function<void()>& issue) {
    m_result = {};
    m_running = true;
    m_sent = m_answered = m_exception = m_checkFailed = m_timedOut = false;
    m_failure.reset();
    m_guard.start();
    issue();
    // A refused request or a port that would not open sends nothing and leaves the engine idle.
    settleSoon();
}

void RequestRun::notice(Notice notice, const QString& text) {
    if (!m_running) return;
    switch (notice) {
        case Notice::EntryRefused: m_failure = RequestOutcome::Refused; break;
        case Notice::PortProblem:
        case Notice::LineLost: m_failure = RequestOutcome::PortFailed; break;
        // Written, and the line now runs at the new baud; the other text says it could not.
        case Notice::ParametersWritten: m_result.followed = text == texts::kParametersWritten; return;
        default: return;
    }
    m_result.message = text;
    settleSoon();
}

void RequestRun::lineEvent(const LineEvent& event) {
    if (!m_running) return;
    switch (event.kind) {
        case LineEvent::Kind::Sent:
            m_sent = true;
            m_result.request = event.bytes;
            break;
        case LineEvent::Kind::Answer:
            m_answered = true;
            m_result.answer = event.bytes;
            if (const auto registers = reply::readAnswerRegisters(event.bytes.toHex().toUpper().toStdString()))
                m_result.registers = *registers;
            m_result.roundTripMs = event.sinceRequestMs;
            break;
        case LineEvent::Kind::Exception:
            m_exception = true;
            m_result.answer = event.bytes;
            m_result.exceptionCode = event.exceptionCode;
            m_result.roundTripMs = event.sinceRequestMs;
            break;
        case LineEvent::Kind::CheckFailed:
            m_checkFailed = true;
            m_result.answer = event.bytes;
            break;
        case LineEvent::Kind::Timeout: m_timedOut = true; break;
        default: return;
    }
    settleSoon();
}

void RequestRun::settleSoon() {
    if (m_running) m_settle.start();
}

void RequestRun::settleIfIdle() {
    if (!m_running) return;
    const bool settled = m_answered || m_exception || m_timedOut || m_failure.has_value();
    if (settled && m_engine.idle()) finish();
    // Refused or unopened: nothing went out and nothing will.
    else if (!m_sent && m_engine.idle() && m_failure) finish();
}

void RequestRun::finish() {
    if (!m_running) return;
    m_running = false;
    m_guard.stop();
    m_settle.stop();
    if (m_answered)
        m_result.outcome = RequestOutcome::Answered;
    else if (m_exception)
        m_result.outcome = RequestOutcome::Exception;
    else if (m_failure)
        m_result.outcome = *m_failure;
    else if (m_checkFailed)
        m_result.outcome = RequestOutcome::CheckFailed;
    else
        m_result.outcome = RequestOutcome::Timeout;
    emit finished(m_result);
}
