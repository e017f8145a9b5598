#include "scheduling/auto_reader.h"

#include "frames/request_frames.h"
#include "scheduling/module_search.h"
#include "scheduling/poll_interval.h"
#include "scheduling/request_sender.h"
#include "scheduling/port_manager.h"

void AutoReader::onCheckChanged() {
    auto& timer = *m_ctx.timers.Timer3;
    if (!m_ctx.client.pollingWanted()) {
        timer.stop();
        return;
    }
    if (m_search.running()) m_search.releaseControls();  // ticking the box ends the search
    const int interval = pollIntervalMs(m_ctx.client.pollIntervalText());
    timer.setInterval(interval);
    // The entry shows the interval actually used: "1e9" must not sit there while polls go
    // every 65.5 s.
    if (!isExactInterval(m_ctx.client.pollIntervalText(), interval))
        m_ctx.client.setPollIntervalText(QString::number(interval));
    m_ctx.client.showTimeouts(0);
    m_ctx.state.TimeoutCount = 0;
    m_lastPoll.clear();
    timer.start();
    // Polling starts afresh: the window's request still out is given up (what waits on the
    // line is taken off when the next one goes); another client's go on.
    m_ctx.master.cancelAll(m_ctx.owner);
    m_ctx.state.PendingReq = Pending::None;
    m_ctx.state.QueuedCmd = Queued::None;
}

void AutoReader::stopWith(const QString& message) {
    m_ctx.client.setPolling(false);  // stops Timer3 through the handler above
    m_ctx.timers.Timer3->stop();
    m_ctx.message(Notice::PollStopped, message);
}

void AutoReader::pollIfDue() {
    if (!m_tickFoundPollAwaited || !m_ctx.client.pollingWanted() || !m_ctx.timers.Timer3->isActive())
        return;
    pollTick();
    // The next poll is a whole interval after this one.
    if (!m_tickFoundPollAwaited) m_ctx.timers.Timer3->start();
}

void AutoReader::pollTick() {
    auto& state = m_ctx.state;
    if (state.QueuedCmd != Queued::None || m_ctx.master.waitingForQuiet()) return;
    if (state.PendingReq != Pending::None) {
        m_tickFoundPollAwaited = state.PendingReq == Pending::Poll;
        return;
    }
    m_tickFoundPollAwaited = false;
    // A new interval takes effect from the next poll, once the entry holds a usable one.
    const QString entry = m_ctx.client.pollIntervalText();
    if (const int interval = pollIntervalMs(entry);
        isExactInterval(entry, interval) && interval != m_ctx.timers.Timer3->interval())
        m_ctx.timers.Timer3->setInterval(interval);
    auto built = frames::pollFrame(m_sender.entries());
    // While an entry is being typed in, its half-typed value is not the technician's choice:
    // the poll goes as last sent, and a refusal waits until the entry is left so.
    if (m_ctx.client.typingInPollEntries() && !m_lastPoll.empty()) built = {m_lastPoll, std::nullopt};
    if (!built.ok())
        return stopWith(texts::refusal(*built.refusal) + texts::kPollEntryRefusedSuffix);
    m_ctx.client.showRequest(spacedHexText(built.frame));
    auto& serial = m_ctx.serial;
    if (!serial.portOpen()) {
        if (!serial.setPortOpen(true)) {
            const QString reason = openFailureText(serial, QString());
            return stopWith(reason.isEmpty() ? texts::kPollPortFailed : reason + texts::kPollStoppedSuffix);
        }
        m_sender.showOpenedBySend();
    }
    state.RxHex.clear();
    m_lastPoll = built.frame;
    if (!m_sender.transmit(built.frame, Pending::Poll, true)) {
        m_ctx.client.setPolling(false);
        m_ctx.timers.Timer3->stop();
        return;
    }
    if (!m_ctx.client.typingInPollEntries()) m_sender.sayIfCountLimited(m_sender.entries());
}
