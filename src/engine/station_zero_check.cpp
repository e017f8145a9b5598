/*
 * Asks station 0 for two registers through the master and sorts what comes back into one module
 * alone, several, nobody or a failed line. start builds the request from `base`, ask submits it
 * and keeps its id, and answered either asks again or hands the verdict to `done`. A cleared
 * m_done marks the check as over, whether through cancel or after the verdict was given.
 */
#include "engine/station_zero_check.h"

#include "frames/reply_decode.h"

void StationZeroCheck::start(const ModbusRequest& base, Done done) {
    cancel();
    m_request = base;
    m_request.station = 0;
    m_request.function = 3;
    m_request.address = reply::kStationRegister;
    m_request.count = 2;
    m_request.words.clear();
    // Repeats are counted here in m_tries, so the request itself carries none.
    m_request.retries = 0;
    m_request.label = QStringLiteral("检查站号0 是否只有一个模块");
    m_done = std::move(done);
    m_tries = 0;
    m_garbled = 0;
    ask();
}

void StationZeroCheck::cancel() {
    if (m_pending) m_master.cancel(std::exchange(m_pending, 0));
    m_done = nullptr;
}

void StationZeroCheck::ask() {
    ++m_tries;
    const quint64 id = m_master.submit(m_request, [this](const ModbusReply& r) {
        m_pending = 0;
        answered(r);
    }, this);
    // The handler may already have run inside submit and given the verdict, clearing m_done; then
    // no id is kept.
    if (!m_done) return;  // ended at once (refused, or the line closed)
    m_pending = id;
}

void StationZeroCheck::answered(const ModbusReply& r) {
    if (!m_done) return;
    StationZeroAnswer answer;
    answer.reply = r;
    switch (r.outcome) {
        case ReplyOutcome::Answered:
            answer.kind = StationZeroAnswer::Kind::Alone;
            if (const auto settings = reply::moduleSettings(r.registers)) {
                answer.station = settings->station;
                answer.baud = settings->baud;
            }
            break;
        case ReplyOutcome::Exception: answer.kind = StationZeroAnswer::Kind::Alone; break;
        case ReplyOutcome::CheckFailed:
            // Two answers laid over each other garble alike every time; noise garbles once.
            if (++m_garbled >= 2) {
                answer.kind = StationZeroAnswer::Kind::Several;
                break;
            }
            // Garbled on try 1 asks again; garbled again on try 2 gives Several; garbled once and
            // then silent until try 3 gives Nobody.
            if (m_tries < kTries) return ask();
            answer.kind = StationZeroAnswer::Kind::Nobody;
            break;
        case ReplyOutcome::Timeout:
            // Silence with nothing garbled yet means nobody at once; silence after one garbled
            // answer asks again.
            if (m_tries < kTries && m_garbled > 0) return ask();
            answer.kind = StationZeroAnswer::Kind::Nobody;
            break;
        case ReplyOutcome::Cancelled: return;
        default: answer.kind = StationZeroAnswer::Kind::LineFailed; break;
    }
    const Done done = std::exchange(m_done, nullptr);
    done(answer);
}
