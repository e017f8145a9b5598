#include "cli/cli_session.h"

#include "cli/exit_codes.h"
#include "common/byte_span.h"
#include "common/texts.h"
#include "engine/module_line.h"
#include "frames/reply_decode.h"
#include "frames/answer_shape.h"
#include "serial/network_endpoint.h"
#include "serial/network_texts.h"

#include <QJsonDocument>
#include <algorithm>
#include <QJsonObject>
#include <optional>

namespace cli {

namespace {

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

const QString kGatewayStationZero = QStringLiteral(
    "MODBUS TCP 网关多把站号 0 当作广播，模块不应答：请用 --station 给出模块现在的站号（可先用 scan 查找）");

QString failureText(const ModbusReply& r, int station) {
    switch (r.outcome) {
        case ReplyOutcome::Exception:
            return QStringLiteral("模块返回异常应答，代码 %1：%2")
                .arg(QString::number(r.exceptionCode, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
                     texts::exceptionName(r.exceptionCode));
        case ReplyOutcome::GatewayPathUnavailable:
        case ReplyOutcome::GatewayNoResponse:
            return QStringLiteral("%1（站号 %2，异常代码 %3）")
                .arg(network_texts::gatewayFailure(r.exceptionCode))
                .arg(station)
                .arg(QString::number(r.exceptionCode, 16).rightJustified(2, QLatin1Char('0')).toUpper());
        case ReplyOutcome::CheckFailed:
            // Its own answer garbled, or bytes that are no answer at all: at the wrong baud a
            // module's answer arrives as such bytes.
            if (frames::answerShape(byteSpan(r.requestFrame), byteSpan(r.answerFrame)) == frames::AnswerShape::Damaged)
                return texts::kCrcError;
            return QStringLiteral("收到无法识别的字节（站号 %1，%2 字节：%3），波特率不对？")
                .arg(station)
                .arg(r.answerFrame.size())
                .arg(hex(r.answerFrame.left(16)) + (r.answerFrame.size() > 16 ? QStringLiteral(" …") : QString()));
        case ReplyOutcome::Timeout: return QStringLiteral("通信超时！站号 %1 无应答。").arg(station);
        default: return r.message;
    }
}

}  // namespace

int exitCodeOf(ReplyOutcome outcome) {
    switch (outcome) {
        case ReplyOutcome::Answered: return kDone;
        case ReplyOutcome::Exception: return kException;
        case ReplyOutcome::GatewayPathUnavailable:
        case ReplyOutcome::GatewayNoResponse: return kGateway;
        case ReplyOutcome::CheckFailed: return kCheckFailed;
        case ReplyOutcome::Timeout: return kNoAnswer;
        case ReplyOutcome::LineLost:
        case ReplyOutcome::LineTaken: return kPortFailed;
        case ReplyOutcome::Refused: return kRefusedEntry;
        case ReplyOutcome::Cancelled: return kNoAnswer;
    }
    return kNoAnswer;
}

CliSession::CliSession(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
                       QTextStream& err, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_serial(serial),
      m_out(out),
      m_err(err),
      m_line(std::make_unique<ModuleLine>(serial, timers)),
      m_finder(new ModuleFinder(serial, m_line->master(), this)),
      m_zeroCheck(new StationZeroCheck(m_line->master(), this)) {
    m_nextPoll.setSingleShot(true);
    connect(m_finder, &ModuleFinder::finished, this, &CliSession::searchFinished);
    // Where the search looks: a script's user sees it is not stuck.
    connect(m_finder, &ModuleFinder::looking, this, [this](int port, int baud) {
        error(QStringLiteral("正在搜索 COM%1 %2…").arg(port).arg(baud));
    });
    connect(&m_nextPoll, &QTimer::timeout, this, &CliSession::nextPoll);
    // Said when it goes, once, whether a request was out or not.
    connect(m_line.get(), &ModuleLine::lost, this, [this](const QString& why) {
        if (m_finished || m_lineLostSaid) return;
        m_lineLostSaid = true;
        error(why);
    });
    if (m_options.raw && (m_options.command == Command::Write || m_options.command == Command::Readdress))
        m_line->events().addObserver(this);
}

CliSession::~CliSession() { m_line->events().removeObserver(this); }

void CliSession::lineEvent(const LineEvent& event) {
    if (m_finished || event.bytes.isEmpty()) return;
    using Kind = LineEvent::Kind;
    const bool sent = event.kind == Kind::Sent;
    m_out << (sent ? "> " : "< ") << hex(event.bytes);
    // The engine's own requests say what they are for.
    if (sent && event.request.startsWith(QStringLiteral("判断回显"))) m_out << "  (" << event.request << ")";
    else if (event.kind == Kind::Echo) m_out << "  (回显)";
    else if (event.kind == Kind::CheckFailed) m_out << "  (校验错误)";
    else if (event.kind == Kind::Unexpected) m_out << "  (多余字节)";
    m_out << "\n";
    outputWritten();
}

bool CliSession::outputWritten() {
    QString why;
    if (flushed(m_out, &why)) return true;
    error(why);
    finish(kOutputFailed);
    return false;
}

void CliSession::start() {
    switch (m_options.command) {
        case Command::Ports: return runPorts();
        case Command::Search: return runSearch();
        case Command::Scan: return runScan();
        case Command::Read:
            if (!openPort()) return;
            if (m_options.format == Format::Csv) {
                m_out << headerLine(Format::Csv, m_options.count, m_options.raw, m_options.address) << "\r\n";
                if (!outputWritten()) return;
            }
            return nextPoll();
        case Command::Write: return runWrite();
        case Command::Readdress: return runReaddress();
        // main.cpp runs it with its own session: ProductionCommand.
        case Command::Test:
        case Command::History:
        case Command::Serve: return finish(kUsage);
        case Command::None: return finish(kUsage);
    }
}

void CliSession::interrupt(int signal) {
    if (m_finished) return;
    m_interrupted = true;
    // The scan says what it found before it was stopped, as it does at its end.
    if (m_options.command == Command::Scan)
        error(QStringLiteral("扫描已中断：找到 %1 个模块。").arg(m_scanFound));
    finish(128 + signal);
}

void CliSession::error(const QString& text) {
    // Said once: a lost line is told by the engine and again as the request's outcome.
    if (text == m_lastError) return;
    m_lastError = text;
    m_err << "tarveno-cli: " << text << "\n";
    m_err.flush();
}

void CliSession::finish(int exitCode) {
    if (m_finished) return;
    m_finished = true;
    m_nextPoll.stop();
    // A run of polls, or a read of several stations, ends with its counts.
    const bool runOfPolls = m_options.command == Command::Read &&
                            (m_options.untilStopped || m_options.polls > 1 || m_options.stations.size() > 1);
    if (runOfPolls) {
        m_err << m_tally.summary() << "\n";
        m_err.flush();
    }
    QString why;
    if (!flushed(m_out, &why)) {
        error(why);
        exitCode = kOutputFailed;
    }
    m_finder->cancel();
    m_zeroCheck->cancel();
    if (m_line->portOpen()) m_line->close();
    emit done(exitCode);
}

bool CliSession::onGateway() const { return NetworkEndpoint::isGatewayName(m_serial.deviceName(m_port)); }

bool CliSession::openPort() {
    if (m_baudText.isEmpty()) m_baudText = QString::number(m_options.baud);
    QString why;
    if (m_line->open(m_port, m_baudText.toInt(), &why)) return true;
    // The window's own words name no device; a script's user needs to know which one.
    if ((why == texts::kInvalidPort || why == texts::kNoSuchPort) && !m_serial.deviceName(m_port).isEmpty())
        error(QStringLiteral("%1 无法作为串口打开（%2）").arg(m_serial.deviceName(m_port), why));
    else
        error(why);
    finish(kPortFailed);
    return false;
}

// --- commands ---

void CliSession::runPorts() {
    int listed = 0;
    bool permissionAdvice = false;
    for (int n = 1; n <= 16; ++n) {
        const QString device = m_serial.deviceName(n);
        if (device.isEmpty()) continue;
        ++listed;
        QString state;
        if (m_serial.portOpen()) m_serial.setPortOpen(false);
        if (m_serial.setCommPort(n) && m_serial.setPortOpen(true)) {
            state = QStringLiteral("free");
            m_serial.setPortOpen(false);
        } else {
            switch (m_serial.lastOpenFailure()) {
                case SerialControl::OpenFailure::Busy: state = QStringLiteral("busy"); break;
                case SerialControl::OpenFailure::NoPermission:
                    state = QStringLiteral("not-permitted");
                    permissionAdvice = true;
                    break;
                case SerialControl::OpenFailure::NoDevice: state = QStringLiteral("gone"); break;
                default: state = QStringLiteral("error"); break;
            }
        }
        m_out << QStringLiteral("COM%1 %2 %3\n").arg(n).arg(device, state);
        if (!outputWritten()) return;
    }
    if (permissionAdvice) error(texts::permissionRemedy());
    if (listed == 0) error(texts::noPortFound());
    finish(kDone);
}

void CliSession::runSearch() {
    SearchPlan plan;
    for (int n = 1; n <= 16; ++n)
        if (!m_serial.deviceName(n).isEmpty()) plan.ports.push_back(n);
    if (plan.ports.empty()) {
        error(texts::noPortFound());
        return finish(kPortFailed);
    }
    for (int baud : moduleBauds())
        if (std::find(plan.usualBauds.begin(), plan.usualBauds.end(), baud) == plan.usualBauds.end())
            plan.otherBauds.push_back(baud);
    plan.all = m_options.all;
    m_finder->start(plan);
}

void CliSession::searchFinished(const SearchResult& result) {
    if (m_finished) return;
    for (const FoundModule& found : result.found) {
        m_out << QStringLiteral("port=COM%1 device=%2 baud=%3 station=%4 baud_register=%5\n")
                     .arg(found.port)
                     .arg(m_serial.deviceName(found.port))
                     .arg(found.baud)
                     .arg(found.station)
                     .arg(found.baudRegister);
    }
    if (!outputWritten()) return;
    // Every reason the search has: modules garbling each other, ports that would not open.
    if (!result.several.empty()) error(texts::severalModulesAnswer());
    bool notPermitted = false;
    for (const auto& [port, why] : result.unopened) {
        error(texts::portsNotOpened(portWithReason(m_serial, port, why)));
        notPermitted = notPermitted || why == SerialControl::OpenFailure::NoPermission;
    }
    if (notPermitted) error(texts::permissionRemedy());
    if (result.found.empty()) error(texts::kModuleNotFound);
    finish(result.found.empty() ? kNoAnswer : kDone);
}

ModbusRequest CliSession::withLineOptions(ModbusRequest request) const {
    request.timeoutMs = m_options.timeoutMs;
    request.retries = m_options.retries;
    return request;
}

void CliSession::submit(const ModbusRequest& request, void (CliSession::*then)(const ModbusReply&)) {
    m_pending = m_line->master().submit(
        request,
        [this, then](const ModbusReply& reply) {
            m_pending = 0;
            if (!m_finished) (this->*then)(reply);
        },
        this);
}

void CliSession::nextPoll() {
    if (m_finished) return;
    // A round asks every station in turn; the interval runs from one round to the next.
    if (m_stationIndex == 0) m_sinceLastPoll.start();
    const int station = m_options.stations[m_stationIndex];
    submit(withLineOptions(ModbusRequest::read(station, m_options.address, m_options.count)), &CliSession::pollFinished);
}

void CliSession::pollFinished(const ModbusReply& result) {
    const int asked = result.request.station;
    std::optional<ReadAnswer> answer;
    switch (result.outcome) {
        case ReplyOutcome::Answered: {
            m_tally.answered(asked);
            ReadAnswer a;
            a.time = QDateTime::currentDateTime();
            // Station 0 reaches whichever module is there: the line says which one answered.
            a.station = result.answeringStation >= 0 ? result.answeringStation : asked;
            a.address = m_options.address;
            a.registers = result.registers;
            a.request = result.requestFrame;
            a.answer = result.answerFrame;
            a.roundTripMs = result.roundTripMs;
            answer = std::move(a);
            break;
        }
        case ReplyOutcome::Exception: m_tally.exception(asked); break;
        case ReplyOutcome::GatewayPathUnavailable:
        case ReplyOutcome::GatewayNoResponse: m_tally.gatewayFailed(asked); break;
        case ReplyOutcome::CheckFailed: m_tally.checkFailed(asked); break;
        case ReplyOutcome::Timeout: m_tally.timedOut(asked); break;
        case ReplyOutcome::Cancelled: return;
        case ReplyOutcome::LineLost:
        case ReplyOutcome::LineTaken:
            m_tally.portFailed();
            // Between two polls the engine has said the line is gone; the next poll's "not
            // open" would say it again in other words.
            if (!result.message.isEmpty() && !m_lineLostSaid) error(result.message);
            return finish(m_tally.exitCode(m_options.strict));
        case ReplyOutcome::Refused:
            error(result.message);
            return finish(kRefusedEntry);
    }
    if (result.outcome != ReplyOutcome::Answered) error(failureText(result, asked));
    // A reader that has gone stops the run now, not at its end (or never, --forever).
    const auto print = [&] {
        if (!answer) return;
        m_out << answerLine(m_options.format, *answer, m_options.raw) << (m_options.format == Format::Csv ? "\r\n" : "\n");
        outputWritten();
    };
    // The answer's line is written before the next request goes: output that cannot be written
    // stops the run before anything more is sent.
    print();
    if (m_finished) return;
    // A station that stops answering does not stop the others.
    if (++m_stationIndex < static_cast<int>(m_options.stations.size())) return nextPoll();
    m_stationIndex = 0;
    ++m_pollsDone;
    if (!m_options.untilStopped && m_pollsDone >= m_options.polls) return finish(m_tally.exitCode(m_options.strict));
    // The interval runs from one poll to the next, as the window's automatic reading does.
    const qint64 wait = std::max<qint64>(0, m_options.intervalMs - m_sinceLastPoll.elapsed());
    // Already due: asked now, not a turn of the event loop later (the engine takes a request
    // submitted from a reply's callback as it takes any other).
    if (wait == 0)
        nextPoll();
    else
        m_nextPoll.start(static_cast<int>(wait));
}

void CliSession::runWrite() {
    if (!openPort()) return;
    nextWrite();
}

void CliSession::nextWrite() {
    std::vector<std::uint16_t> words;
    for (int word : m_options.words) words.push_back(static_cast<std::uint16_t>(word & 0xFFFF));
    // One value: function 6 to the station given; several: function 16. A list of stations
    // gets the same write one after the other.
    submit(withLineOptions(ModbusRequest::write(m_options.stations[m_stationIndex], m_options.address, std::move(words))),
           &CliSession::written);
}

void CliSession::written(const ModbusReply& r) {
    const int station = r.request.station;
    if (r.outcome == ReplyOutcome::Answered)
        error(QStringLiteral("写入成功：站号 %1 地址 %2，%3 个寄存器").arg(station).arg(m_options.address).arg(m_options.words.size()));
    else if (r.outcome == ReplyOutcome::Refused || r.outcome == ReplyOutcome::LineLost)
        error(r.message);
    else
        error(failureText(r, station));
    // The worst outcome decides; a lost line ends the run.
    const int code = exitCodeOf(r.outcome);
    if (severity(code) > severity(m_worstWrite)) m_worstWrite = code;
    if (r.outcome != ReplyOutcome::LineLost && r.outcome != ReplyOutcome::Refused &&
        ++m_stationIndex < static_cast<int>(m_options.stations.size()))
        return nextWrite();
    finish(m_worstWrite);
}

void CliSession::runScan() {
    // A gateway's line runs at the gateway's own baud: one pass is all there is to look at.
    if (m_options.allBauds && onGateway())
        error(QStringLiteral("MODBUS TCP 网关的线路波特率由网关设置：只扫描一遍"));
    if (m_options.allBauds && !onGateway())
        m_scanBauds = moduleBauds();
    else
        m_scanBauds = {m_options.baud};
    m_baudText = QString::number(m_scanBauds.front());
    if (!openPort()) return;
    m_scanStation = m_options.scanFrom;
    if (m_options.format == Format::Csv) {
        m_out << scanHeaderLine(Format::Csv) << "\r\n";
        if (!outputWritten()) return;
    }
    nextScan();
}

void CliSession::nextScan() {
    if (m_finished) return;
    if (m_scanStation > m_options.scanTo) {
        if (++m_scanBaudIndex >= m_scanBauds.size()) {
            error(QStringLiteral("扫描完成：找到 %1 个模块。").arg(m_scanFound));
            return finish(m_scanFound > 0 ? kDone : kNoAnswer);
        }
        m_scanStation = m_options.scanFrom;
    }
    const int baud = m_scanBauds[m_scanBaudIndex];
    if (m_scanStation == m_options.scanFrom) {
        if (!m_line->followTo(baud)) {
            error(texts::parametersWrittenPortRefused(QString::number(baud)));
            return finish(kPortFailed);
        }
        if (onGateway())
            error(QStringLiteral("正在经 MODBUS TCP 网关扫描，单元号 %1～%2…").arg(m_options.scanFrom).arg(m_options.scanTo));
        else
            error(QStringLiteral("正在扫描 %1 波特，站号 %2～%3…").arg(baud).arg(m_options.scanFrom).arg(m_options.scanTo));
    }
    ModbusRequest probe = withLineOptions(ModbusRequest::read(m_scanStation, 4, 2));
    if (!m_options.timeoutGiven) probe.timeoutMs = onGateway() ? frames::gatewayScanTimeoutMs() : scanTimeoutMs(baud);
    probe.label = QStringLiteral("扫描 站%1 %2").arg(m_scanStation).arg(baud);
    submit(probe, &CliSession::scanned);
}

void CliSession::scanned(const ModbusReply& r) {
    const int station = r.request.station;
    const int baud = m_scanBauds[m_scanBaudIndex];
    switch (r.outcome) {
        case ReplyOutcome::LineLost:
        case ReplyOutcome::LineTaken:
        case ReplyOutcome::Refused:
            error(r.message);
            return finish(r.outcome == ReplyOutcome::Refused ? kRefusedEntry : kPortFailed);
        case ReplyOutcome::CheckFailed:
            // Its own answer garbled: two modules at one station, or a noisy line.
            if (frames::answerShape(byteSpan(r.requestFrame), byteSpan(r.answerFrame)) == frames::AnswerShape::Damaged)
                error(QStringLiteral("站号 %1 的应答校验错误（可能有两个模块使用同一站号）").arg(station));
            else
                error(failureText(r, station));
            break;
        case ReplyOutcome::Answered:
        case ReplyOutcome::Exception: {
            ++m_scanFound;
            ScanFound found;
            found.station = station;
            found.baud = baud;
            if (r.outcome == ReplyOutcome::Answered && r.registers.size() == 2) found.registers = r.registers;
            found.exceptionCode = r.exceptionCode;
            found.roundTripMs = r.roundTripMs;
            m_out << scanLine(m_options.format, found) << (m_options.format == Format::Csv ? "\r\n" : "\n");
            if (!outputWritten()) return;
            break;
        }
        default: break;
    }
    ++m_scanStation;
    nextScan();
}

void CliSession::runReaddress() {
    if (!openPort()) return;
    if (m_options.station != 0) return checkTarget(m_options.station);
    m_zeroCheck->start(withLineOptions(ModbusRequest::read(0, 4, 2)),
                       [this](const StationZeroAnswer& answer) { readdressAlone(answer); });
}

void CliSession::readdressAlone(const StationZeroAnswer& answer) {
    if (m_finished) return;
    const ModbusReply& probe = answer.reply;
    switch (answer.kind) {
        case StationZeroAnswer::Kind::Alone: return checkTarget(answer.station);
        case StationZeroAnswer::Kind::Several:
            // Several modules answered at once and garbled each other: nothing is written.
            error(texts::kCrcError);
            error(texts::severalModulesAnswer());
            return finish(kCheckFailed);
        case StationZeroAnswer::Kind::Nobody:
            error(failureText(probe, 0));
            if (onGateway()) error(kGatewayStationZero);
            return finish(probe.outcome == ReplyOutcome::CheckFailed ? kCheckFailed : kNoAnswer);
        case StationZeroAnswer::Kind::LineFailed:
            error(probe.message);
            return finish(exitCodeOf(probe.outcome));
    }
}

void CliSession::checkTarget(int ownStation) {
    // The module keeps its station (only its baud changes): it alone answers there.
    if (ownStation == m_options.toStation) return writeAddress();
    ModbusRequest ask = withLineOptions(ModbusRequest::read(m_options.toStation, 4, 2));
    ask.label = QStringLiteral("检查目标站号 %1").arg(m_options.toStation);
    submit(ask, &CliSession::targetChecked);
}

void CliSession::targetChecked(const ModbusReply& r) {
    switch (r.outcome) {
        // Nobody there (behind a gateway: the gateway's own word for it): the station is free.
        case ReplyOutcome::Timeout:
        case ReplyOutcome::GatewayNoResponse:
        case ReplyOutcome::GatewayPathUnavailable: return writeAddress();
        case ReplyOutcome::Answered:
        case ReplyOutcome::Exception:
        case ReplyOutcome::CheckFailed:
            // Two modules at one station would garble every answer from then on.
            error(QStringLiteral("站号 %1 上已有模块应答，未写入：两个模块会使用同一站号。请选另一个站号。")
                      .arg(m_options.toStation));
            return finish(kRefusedEntry);
        default:
            error(r.message.isEmpty() ? failureText(r, m_options.toStation) : r.message);
            return finish(exitCodeOf(r.outcome));
    }
}

void CliSession::writeAddress() {
    // To station 0 as the window writes it (the module answers there whatever its address), or
    // to the one module named on a shared line.
    submit(withLineOptions(ModbusRequest::write(m_options.station, 4,
                                                {static_cast<std::uint16_t>(m_options.toStation),
                                                 static_cast<std::uint16_t>(m_options.toBaud)})),
           &CliSession::readBack);
}

void CliSession::readBack(const ModbusReply& written) {
    if (written.outcome != ReplyOutcome::Answered) {
        error(written.outcome == ReplyOutcome::Refused || written.outcome == ReplyOutcome::LineLost
                  ? written.message
                  : failureText(written, m_options.station));
        // Every module on the line takes a write to station 0; their answers garble each other.
        if (written.outcome == ReplyOutcome::CheckFailed && m_options.station == 0) error(texts::severalModulesAnswer());
        return finish(exitCodeOf(written.outcome));
    }
    // The module runs at its new baud once it has answered: the line follows it there.
    if (!m_line->followTo(m_options.toBaud)) {
        error(texts::parametersWrittenPortRefused(QString::number(m_options.toBaud)));
        return finish(kPortFailed);
    }
    error(QStringLiteral("模块参数写入成功！"));
    submit(withLineOptions(ModbusRequest::read(m_options.toStation, 4, 2)), &CliSession::readBackDone);
}

void CliSession::readBackDone(const ModbusReply& r) {
    const bool there = r.outcome == ReplyOutcome::Answered && r.registers.size() == 2;
    if (!there) {
        error(QStringLiteral("写入后模块无应答（站号 %1，波特率 %2）").arg(m_options.toStation).arg(m_options.toBaud));
        return finish(r.outcome == ReplyOutcome::Answered ? kNoAnswer : exitCodeOf(r.outcome));
    }
    const auto settings = reply::moduleSettings(r.registers);
    const int station = settings->station;
    const int baud = settings->baud;
    m_out << QStringLiteral("station=%1 baud=%2\n").arg(station).arg(baud);
    if (!outputWritten()) return;
    if (station != m_options.toStation || baud != m_options.toBaud) {
        error(QStringLiteral("模块在新地址应答，但寄存器4、5为 %1、%2").arg(station).arg(baud));
        return finish(kNoAnswer);
    }
    error(QStringLiteral("模块已在站号 %1、波特率 %2 应答。").arg(station).arg(baud));
    finish(kDone);
}

}  // namespace cli
