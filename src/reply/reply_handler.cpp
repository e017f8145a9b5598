#include "reply/reply_handler.h"

#include "common/byte_span.h"
#include "frames/conversions.h"
#include "reply/reply_decode.h"
#include "serial/port_manager.h"
#include "common/colours.h"
#include "common/channel_boxes.h"

#include <QLineEdit>
#include <QPalette>

namespace {
QString decimal(int value) { return QString::fromStdString(frames::decimalText(value)); }

// A box the last answer did not fill keeps its older value, greyed so it is not read as new.
void showStale(QLineEdit* box, bool stale) {
    if (box->property("stale").toBool() == stale) return;
    if (!box->property("freshText").isValid()) box->setProperty("freshText", box->palette().color(QPalette::Text));
    box->setProperty("stale", stale);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, stale ? QColor(Qt::gray) : box->property("freshText").value<QColor>());
    box->setPalette(palette);
}
}  // namespace

void ReplyHandler::HandleReply() {
    auto& state = m_ctx.state;
    // The request is settled before anything else happens: a message box below runs a nested
    // event loop, and a frame or tick handled meanwhile must not see this one still awaited.
    const Pending answered = state.PendingReq;
    const QByteArray request = state.AwaitedRequest;
    const QString rxHex = state.RxHex;
    const QString rxHexSpaced = state.RxHexSpaced;
    state.PendingReq = Pending::None;
    state.RxHex.clear();
    state.RxHexSpaced.clear();

    m_ctx.ui.Text6->setText(rxHexSpaced);
    m_ctx.timers.Timer4->stop();

    // The module refused a write: it changed nothing, so the tool follows nothing and the
    // entries keep what the technician typed.
    if (const auto code = reply::exceptionCode(rxHex.toStdString())) {
        if (answered == Pending::SingleWrite || answered == Pending::DataWrite ||
            answered == Pending::ParameterWrite)
            m_ctx.message(texts::writeException(*code));
        if (answered != Pending::SearchProbe) return;
    }

    switch (answered) {
        case Pending::Poll:
        case Pending::ManualRead: showReadAnswer(rxHex, request); break;
        case Pending::ParameterWrite: followParameterWrite(request); break;
        case Pending::SearchProbe: connectFoundModule(rxHex); break;
        default: break;
    }
}

void ReplyHandler::showReadAnswer(const QString& rxHex, const QByteArray& request) {
    const auto registers = reply::readAnswerRegisters(rxHex.toStdString());
    if (!registers) return;  // an exception answer or a malformed one: shown, not interpreted
    auto& ui = m_ctx.ui;
    // What the technician is typing there is not overwritten.
    const int count = static_cast<int>(registers->size());
    for (int i = 0; i < reply::kChannels; ++i) {
        QLineEdit* box = channelBox(ui, i);
        if (i < count) box->setText(QString::fromStdString(frames::oneDecimalText((*registers)[i] / 10.0)));
        showStale(box, i >= count);
    }
    ChannelSample sample;
    sample.time = QDateTime::currentDateTime();
    if (request.size() >= 4) {
        sample.station = static_cast<unsigned char>(request[0]);
        sample.firstAddress = static_cast<unsigned char>(request[2]) * 256 + static_cast<unsigned char>(request[3]);
    }
    // The module's own station and baud come from their own registers, wherever the read
    // began; a read that did not cover them leaves the entries alone.
    if (!m_moduleEntries.beingEdited()) {
        if (const auto at = reply::registerIndex(sample.firstAddress, count, reply::kStationRegister))
            m_moduleEntries.setStation(decimal((*registers)[*at]));
        if (const auto at = reply::registerIndex(sample.firstAddress, count, reply::kBaudRegister))
            m_moduleEntries.setBaud(decimal(reply::unsignedRegister((*registers)[*at])));
    }
    sample.count = count;
    for (int i = 0; i < reply::kChannels; ++i) sample.shown[static_cast<std::size_t>(i)] = channelBox(ui, i)->text();
    m_ctx.events.sample(sample);
}

void ReplyHandler::followParameterWrite(const QByteArray& request) {
    auto& ui = m_ctx.ui;
    // The tool follows what went out in the frame, not what the entries hold now: a poll
    // answered meanwhile may have put the module's old values there.
    const auto written = reply::writtenParameters(byteSpan(request));
    const QString station = written ? decimal(written->station) : ui.Text11->text();
    const QString baud = written ? decimal(written->baud) : ui.Combo3->currentText();
    m_moduleEntries.setStation(station);
    m_moduleEntries.setBaud(baud);
    ui.Text7->setText(station);
    ui.Text8->setText(QStringLiteral("0"));
    ui.Combo2->setEditText(baud);
    if (!m_ctx.serial.setSettings(PortManager::settingsFor(baud)))
        return m_ctx.message(texts::parametersWrittenPortRefused(baud));
    m_ctx.message(texts::kParametersWritten);
}

void ReplyHandler::connectFoundModule(const QString& rxHex) {
    auto& ui = m_ctx.ui;
    auto& state = m_ctx.state;
    const QByteArray answer = QByteArray::fromHex(rxHex.toLatin1());
    if (answer.size() >= 2 && (static_cast<unsigned char>(answer[1]) & 0x80)) {
        // An exception answer carries no registers, but a module gave it: the module runs at
        // the baud it answered at, and its station stays as entered.
        m_moduleEntries.setBaud(state.SearchBaud);
        ui.Combo2->setEditText(state.SearchBaud);
    } else {
        const auto found = reply::searchAnswer(rxHex.toStdString());
        m_moduleEntries.setBaud(decimal(reply::unsignedRegister(found.baud)));
        ui.Combo2->setEditText(ui.Combo3->currentText());
        m_moduleEntries.setStation(decimal(found.station));
        ui.Text7->setText(ui.Text11->text());
    }
    ui.Combo1->setEditText(QStringLiteral("COM%1").arg(state.SearchPort));
    ui.Combo1->lineEdit()->setCursorPosition(0);

    // With automatic reading ticked, polling goes on with the module found: the box and the
    // line must agree, and the technician asked for the readings.
    if (!ui.Check1->isChecked()) m_ctx.timers.Timer3->stop();
    state.QueuedCmd = Queued::None;
    ui.Combo2->setEnabled(true);
    ui.Combo1->setEnabled(true);
    ui.Shape1->setFill(colours::kPortOpen);
    m_ports.enableCommands();
    m_ctx.message(texts::kModuleConnected);
}
