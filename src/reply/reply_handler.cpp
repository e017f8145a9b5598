#include "reply/reply_handler.h"

#include "frames/conversions.h"
#include "reply/reply_decode.h"
#include "serial/port_manager.h"
#include "window/colours.h"
#include "window/form.h"

#include <QLineEdit>

namespace {
QString decimal(int value) { return QString::fromStdString(frames::decimalText(value)); }
}  // namespace

void ReplyHandler::HandleReply() {
    auto& state = m_ctx.state;
    // The request is settled before anything else happens: a message box below runs a nested
    // event loop, and a frame or tick handled meanwhile must not see this one still awaited.
    const Pending answered = state.PendingReq;
    const QString rxHex = state.RxHex;
    const QString rxHexSpaced = state.RxHexSpaced;
    state.PendingReq = Pending::None;
    state.RxHex.clear();
    state.RxHexSpaced.clear();

    m_ctx.ui.Text6->setText(rxHexSpaced);
    m_ctx.timers.Timer4->stop();

    switch (answered) {
        case Pending::Poll:
        case Pending::ManualRead: showReadAnswer(rxHex); break;
        case Pending::ParameterWrite: followParameterWrite(); break;
        case Pending::SearchProbe: connectFoundModule(rxHex); break;
        default: break;
    }
}

void ReplyHandler::showReadAnswer(const QString& rxHex) {
    const auto registers = reply::readAnswerRegisters(rxHex.toStdString());
    if (!registers) return;  // an exception answer or a malformed one: shown, not interpreted
    auto& ui = m_ctx.ui;
    for (int i = 0; i < static_cast<int>(registers->size()); ++i) {
        const int v = (*registers)[i];
        channelBox(ui, i)->setText(QString::fromStdString(frames::oneDecimalText(v / 10.0)));
        if (i == 4) ui.Text11->setText(decimal(v));
        if (i == 5) ui.Combo3->setEditText(decimal(v));
    }
}

void ReplyHandler::followParameterWrite() {
    auto& ui = m_ctx.ui;
    ui.Text7->setText(ui.Text11->text());
    ui.Text8->setText(QStringLiteral("0"));
    ui.Combo2->setEditText(ui.Combo3->currentText());
    // The port follows the module before the box opens, so nothing goes out at the old baud
    // while the technician reads it.
    m_ctx.serial.setSettings(PortManager::settingsFor(ui.Combo2->currentText()));
    m_ctx.message(texts::kParametersWritten);
}

void ReplyHandler::connectFoundModule(const QString& rxHex) {
    auto& ui = m_ctx.ui;
    auto& state = m_ctx.state;
    const auto found = reply::searchAnswer(rxHex.toStdString());
    ui.Combo3->setEditText(decimal(found.baud));
    ui.Combo2->setEditText(ui.Combo3->currentText());
    ui.Combo1->setEditText(QStringLiteral("COM%1").arg(state.SearchPort));
    ui.Combo1->lineEdit()->setCursorPosition(0);
    ui.Text11->setText(decimal(found.station));
    ui.Text7->setText(ui.Text11->text());

    m_ctx.timers.Timer3->stop();
    state.QueuedCmd = Queued::None;
    ui.Combo2->setEnabled(true);
    ui.Combo1->setEnabled(true);
    ui.Shape1->setFill(colours::kPortOpen);
    m_ports.enableCommands();
    m_ctx.message(texts::kModuleConnected);
}
