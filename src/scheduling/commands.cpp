#include "scheduling/commands.h"

#include "frames/conversions.h"
#include "scheduling/module_search.h"
#include "scheduling/request_sender.h"

void Commands::sendOrQueue(Queued command, void (RequestSender::*send)()) {
    m_search.endByCommand();
    // Behind an awaited poll the command waits in the queue; a later one replaces it.
    if (m_ctx.state.PendingReq == Pending::Poll)
        m_ctx.state.QueuedCmd = command;
    else
        (m_sender.*send)();
}

void Commands::onReadClicked() { sendOrQueue(Queued::Read, &RequestSender::SendRead); }

void Commands::onWriteDataClicked() { sendOrQueue(Queued::DataWrite, &RequestSender::SendWrite); }

void Commands::onWriteParametersClicked() {
    auto& ui = m_ctx.ui;
    // The module's station and baud must both make a data word before anything changes.
    const QString station = frames::ReadNumber(ui.Text11->text().toStdString()) < 1
                                ? QStringLiteral("1")
                                : ui.Text11->text();
    const auto stationWord = frames::Hex4(station.toStdString());
    if (!stationWord) return m_ctx.message(texts::kModuleStationRefused);
    const auto baudWord = frames::Hex4(ui.Combo3->currentText().toStdString());
    if (!baudWord) return m_ctx.message(texts::kModuleBaudRefused);

    m_search.endByCommand();
    ui.Text9->setText(QStringLiteral("16"));
    ui.Text8->setText(QStringLiteral("4"));
    ui.Text4->setText(QStringLiteral("2"));
    ui.Text11->setText(station);
    ui.Text2->setText(QString::fromStdString(*stationWord) + QLatin1Char('\\') +
                      QString::fromStdString(*baudWord));
    m_ctx.state.QueuedCmd = Queued::ParameterWrite;
    if (m_ctx.state.PendingReq != Pending::Poll) m_sender.SendWrite();
}

void Commands::dispatch() {
    auto& state = m_ctx.state;
    if (state.PendingReq != Pending::None) return;
    // One command per tick at most: every send leaves something awaited.
    switch (state.QueuedCmd) {
        case Queued::Read: m_sender.SendRead(); break;
        case Queued::ParameterWrite:
        case Queued::DataWrite: m_sender.SendWrite(); break;
        default: break;
    }
}

void Commands::onComm() {
    if (m_ctx.serial.commEvent() != SerialControl::TransmissionDone) return;
    // An answer that ended before the adapter reported its request written leaves nothing
    // to watch.
    if (m_ctx.state.PendingReq == Pending::None) return;
    // Restarting an enabled watchdog gives a second request its own two seconds.
    m_ctx.timers.Timer4->start();
}

void Commands::onWatchdogExpired() {
    auto& state = m_ctx.state;
    ++state.TimeoutCount;
    state.PendingReq = Pending::None;
    m_ctx.timers.Timer4->stop();
    if (state.TimeoutCount <= kTimeoutsBeforeMessage) {
        m_ctx.ui.Text10->setText(QString::number(state.TimeoutCount));
        return;
    }
    // Everything is stopped before the box opens: its nested event loop must not count on.
    m_ctx.timers.Timer3->stop();
    state.TimeoutCount = 0;
    m_ctx.ui.Text10->setText(QStringLiteral("0"));
    m_ctx.ui.Check1->setChecked(false);
    m_ctx.message(texts::kTimeout);
}
