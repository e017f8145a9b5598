#include "scheduling/reply_handler.h"

#include "common/byte_span.h"
#include "frames/answer_shape.h"
#include "frames/conversions.h"
#include "frames/reply_decode.h"
#include "scheduling/port_manager.h"

namespace {
QString decimal(int value) { return QString::fromStdString(frames::decimalText(value)); }
}  // namespace

void ReplyHandler::HandleReply(Pending answered, const QByteArray& request) {
    auto& state = m_ctx.state;
    // The texts are cleared before anything else happens: a message box below runs a nested
    // event loop, and a frame handled meanwhile starts afresh.
    const QString rxHex = state.RxHex;
    const QString rxHexSpaced = state.RxHexSpaced;
    state.RxHex.clear();
    state.RxHexSpaced.clear();

    m_ctx.client.showAnswer(rxHexSpaced);

    // The module refused a write: it changed nothing, so the tool follows nothing and the
    // entries keep what the technician typed.
    if (const auto code = reply::exceptionCode(rxHex.toStdString())) {
        if (answered == Pending::SingleWrite || answered == Pending::DataWrite ||
            answered == Pending::ParameterWrite)
            m_ctx.message(Notice::WriteRefused, texts::writeException(*code));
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
    const int count = static_cast<int>(registers->size());
    // Channels the answer did not carry keep their older values, shown as such.
    for (int i = 0; i < reply::kChannels; ++i) {
        auto& shown = m_shown[static_cast<std::size_t>(i)];
        if (i < count) shown = QString::fromStdString(frames::oneDecimalText((*registers)[i] / 10.0));
        m_ctx.client.showChannel(i, shown, i >= count);
    }
    ChannelSample sample;
    sample.time = QDateTime::currentDateTime();
    if (request.size() >= 4) {
        sample.station = static_cast<unsigned char>(request[0]);
        sample.firstAddress = static_cast<unsigned char>(request[2]) * 256 + static_cast<unsigned char>(request[3]);
    }
    // The module's own station and baud come from their own registers, wherever the read
    // began; a read that did not cover them leaves the entries alone.
    // What the technician is typing there is not overwritten.
    if (!m_ctx.client.moduleEntriesBeingEdited()) {
        if (const auto at = reply::registerIndex(sample.firstAddress, count, reply::kStationRegister))
            m_ctx.client.setModuleStation(decimal((*registers)[*at]));
        if (const auto at = reply::registerIndex(sample.firstAddress, count, reply::kBaudRegister))
            m_ctx.client.setModuleBaud(decimal(reply::unsignedRegister((*registers)[*at])));
        else
            // The module answered on this line, so it runs at the line's baud: a parameter
            // write of its station alone must not move it to whatever the entry held before.
            m_ctx.client.setModuleBaud(m_ctx.serial.settings().section(QLatin1Char(','), 0, 0));
    }
    sample.count = count;
    sample.shown = m_shown;
    m_ctx.sample(sample);
}

void ReplyHandler::followParameterWrite(const QByteArray& request) {
    // The tool follows what went out in the frame, not what the entries hold now: a poll
    // answered meanwhile may have put the module's old values there.
    const auto written = reply::writtenParameters(byteSpan(request));
    const QString station = written ? decimal(written->station) : m_ctx.client.moduleStationText();
    const QString baud = written ? decimal(written->baud) : m_ctx.client.moduleBaudText();
    m_ctx.client.setModuleStation(station);
    m_ctx.client.setModuleBaud(baud);
    m_ctx.client.setStationEntry(station);
    m_ctx.client.setAddressEntry(QStringLiteral("0"));
    m_ctx.client.setBaudText(baud);
    if (!m_ctx.serial.setSettings(PortManager::settingsFor(baud)))
        return m_ctx.message(Notice::ParametersWritten, texts::parametersWrittenPortRefused(baud));
    // The module's parameters as the line now reaches it.
    m_ctx.client.showPortStatus(QStringLiteral("COM%1 %2").arg(m_ctx.serial.commPort()).arg(baud));
    m_ctx.message(Notice::ParametersWritten, texts::kParametersWritten);
}

void ReplyHandler::connectFoundModule(const QString& rxHex) {
    auto& state = m_ctx.state;
    const QByteArray answer = QByteArray::fromHex(rxHex.toLatin1());
    FoundModule found{state.SearchPort, state.SearchBaud.toInt()};
    if (frames::isExceptionAnswer(byteSpan(answer))) {
        // An exception answer carries no registers, but a module gave it: the module runs at
        // the baud it answered at, and its station stays as entered.
        m_ctx.client.setModuleBaud(state.SearchBaud);
        m_ctx.client.setBaudText(state.SearchBaud);
    } else {
        const auto registers = reply::searchAnswer(rxHex.toStdString());
        found.station = registers.station;
        found.baudRegister = reply::unsignedRegister(registers.baud);
        m_ctx.client.setModuleBaud(decimal(found.baudRegister));
        m_ctx.client.setBaudText(m_ctx.client.moduleBaudText());
        m_ctx.client.setModuleStation(decimal(found.station));
        m_ctx.client.setStationEntry(m_ctx.client.moduleStationText());
    }
    m_ctx.client.setPortText(QStringLiteral("COM%1").arg(state.SearchPort));

    // With automatic reading ticked, polling goes on with the module found: the box and the
    // line must agree, and the technician asked for the readings.
    if (!m_ctx.client.pollingWanted()) m_ctx.timers.Timer3->stop();
    state.QueuedCmd = Queued::None;
    m_ctx.client.setEnabled(Control::BaudList, true);
    m_ctx.client.setEnabled(Control::PortList, true);
    m_ctx.client.showPortLamp(PortLamp::Open);
    m_ports.enableCommands();
    m_ctx.client.moduleFound(found);
    m_ctx.message(Notice::ModuleConnected, texts::kModuleConnected);
}

void ReplyHandler::markStale(Pending given, const ModbusRequest& request) {
    if (given != Pending::Poll && given != Pending::ManualRead) return;
    // The boxes the request would have filled no longer show the module as it is now.
    const int count = std::min(request.count, reply::kChannels);
    for (int i = 0; i < count; ++i) m_ctx.client.showChannel(i, m_shown[static_cast<std::size_t>(i)], true);
}
