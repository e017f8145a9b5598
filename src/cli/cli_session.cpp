#include "cli/cli_session.h"

#include "cli/exit_codes.h"
#include "common/texts.h"
#include "scheduling/line_procedures.h"
#include "serial/network_endpoint.h"
#include "serial/network_texts.h"

#include <QJsonDocument>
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
        case ReplyOutcome::CheckFailed: return texts::kCrcError;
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
        case ReplyOutcome::LineLost: return kPortFailed;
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
      m_engine(std::make_unique<LineProcedures>(serial, timers, *this)) {
    m_nextPoll.setSingleShot(true);
    connect(&m_nextPoll, &QTimer::timeout, this, &CliSession::nextPoll);
}

CliSession::~CliSession() = default;

void CliSession::start() {
    switch (m_options.command) {
        case Command::Ports: return runPorts();
        case Command::Search: return runSearch();
        case Command::Scan: return runScan();
        case Command::Read:
            if (!openPort()) return;
            if (m_options.format == Format::Csv) {
                m_out << headerLine(Format::Csv, m_options.count, m_options.raw, m_options.address) << "\r\n";
                m_out.flush();
            }
            return nextPoll();
        case Command::Write: return runWrite();
        case Command::Readdress: return runReaddress();
        // main.cpp runs it with its own session: ProductionCommand.
        case Command::Test:
        case Command::History: return finish(kUsage);
        case Command::None: return finish(kUsage);
    }
}

void CliSession::interrupt() {
    m_interrupted = true;
    if (m_options.command == Command::Read) return finish(m_tally.polls() > 0 ? m_tally.exitCode(m_options.strict) : kNoAnswer);
    finish(kNoAnswer);
}

void CliSession::error(const QString& text) {
    m_err << "tarveno-cli: " << text << "\n";
    m_err.flush();
}

void CliSession::finish(int exitCode) {
    if (m_finished) return;
    m_finished = true;
    m_nextPoll.stop();
    const bool runOfPolls = m_options.command == Command::Read && (m_options.untilStopped || m_options.polls > 1);
    if (runOfPolls) {
        m_err << m_tally.summary() << "\n";
        m_err.flush();
    }
    m_out.flush();
    if (m_engine->portOpen()) m_engine->close();
    emit done(exitCode);
}

bool CliSession::onGateway() const { return NetworkEndpoint::isGatewayName(m_serial.deviceName(m_port)); }

bool CliSession::openPort() {
    if (m_baudText.isEmpty()) m_baudText = QString::number(m_options.baud);
    m_engine->serve();
    m_engine->open();
    if (m_engine->portOpen()) return true;
    // The engine has said why (a notice naming the device), or the port is no port at all.
    finish(kPortFailed);
    return false;
}

// --- LineClient ---

QStringList CliSession::baudList() {
    QStringList bauds;
    for (int baud : moduleBauds()) bauds << QString::number(baud);
    return bauds;
}

void CliSession::notice(Notice kind, const QString& text, bool) {
    switch (kind) {
        // Said again with the request's outcome, or the command's own result.
        case Notice::CheckFailed:
        case Notice::TooManyTimeouts:
        case Notice::ParametersWritten:
        case Notice::WriteRefused:
        case Notice::GatewayFailed:
        case Notice::ModuleConnected:
        case Notice::PortsNotPermitted: return;
        case Notice::ModuleNotFound:
            m_searchOver = true;
            return;
        case Notice::PortProblem:
            // The window's own words name no device; a script's user needs to know which one.
            if ((text == texts::kInvalidPort || text == texts::kNoSuchPort) && !m_serial.deviceName(m_port).isEmpty())
                return error(QStringLiteral("%1 无法作为串口打开（%2）").arg(m_serial.deviceName(m_port), text));
            return error(text);
        default: error(text);
    }
}

void CliSession::moduleFound(const FoundModule& found) {
    if (m_finished || m_options.command != Command::Search) return;
    ++m_searchFound;
    m_out << QStringLiteral("port=COM%1 device=%2 baud=%3 station=%4 baud_register=%5\n")
                 .arg(found.port)
                 .arg(m_serial.deviceName(found.port))
                 .arg(found.baud)
                 .arg(found.station)
                 .arg(found.baudRegister);
    m_out.flush();
    if (!m_options.all) return finish(kDone);
    // The port with a module found is left out, and the search goes on with the rest once the
    // procedure that found it has returned.
    m_engine->leaveOutOfSearch(found.port);
    m_restartSearch = true;
    QTimer::singleShot(0, this, [this] {
        m_restartSearch = false;
        if (m_finished) return;
        if (m_engine->portOpen()) m_engine->close();
        m_engine->search();
    });
}

void CliSession::showPortStatus(const QString& text) {
    if (m_options.command == Command::Search && !text.isEmpty()) error(QStringLiteral("正在搜索 %1…").arg(text));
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
    }
    if (permissionAdvice) error(texts::permissionRemedy());
    if (listed == 0) error(texts::noPortFound());
    finish(kDone);
}

void CliSession::runSearch() {
    m_baudText = QStringLiteral("9600");
    m_engine->probePorts();
    m_engine->serve();
    if (m_listed.isEmpty()) {
        error(texts::noPortFound());
        return finish(kPortFailed);
    }
    // The search's end: a module found is said by its notice; "未找到模块！" leaves the engine idle.
    connect(&m_searchWatch, &QTimer::timeout, this, [this] {
        if (m_finished || m_engine->searching() || m_restartSearch) return;
        m_searchWatch.stop();
        if (m_searchFound == 0) error(texts::kModuleNotFound);
        finish(m_searchFound > 0 ? kDone : kNoAnswer);
    });
    m_searchWatch.start(20);
    m_engine->search();
}

ModbusRequest CliSession::withLineOptions(ModbusRequest request) const {
    request.timeoutMs = m_options.timeoutMs;
    request.retries = m_options.retries;
    return request;
}

void CliSession::submit(const ModbusRequest& request, void (CliSession::*then)(const ModbusReply&)) {
    m_pending = m_engine->master().submit(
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
            m_tally.portFailed();
            if (!result.message.isEmpty()) error(result.message);
            return finish(m_tally.exitCode(m_options.strict));
        case ReplyOutcome::Refused:
            error(result.message);
            return finish(kRefusedEntry);
    }
    if (result.outcome != ReplyOutcome::Answered) error(failureText(result, asked));
    // The next request goes out before this answer's line is written: the line waits for
    // nobody's formatting. The line still comes before the next answer's.
    const auto print = [&] {
        if (!answer) return;
        m_out << answerLine(m_options.format, *answer, m_options.raw) << (m_options.format == Format::Csv ? "\r\n" : "\n");
        m_out.flush();
    };
    // A station that stops answering does not stop the others.
    if (++m_stationIndex < static_cast<int>(m_options.stations.size())) {
        nextPoll();
        return print();
    }
    m_stationIndex = 0;
    ++m_pollsDone;
    if (!m_options.untilStopped && m_pollsDone >= m_options.polls) {
        print();
        return finish(m_tally.exitCode(m_options.strict));
    }
    // The interval runs from one poll to the next, as the window's automatic reading does.
    const qint64 wait = std::max<qint64>(0, m_options.intervalMs - m_sinceLastPoll.elapsed());
    // Already due: asked now, not a turn of the event loop later (the engine takes a request
    // submitted from a reply's callback as it takes any other).
    if (wait == 0)
        nextPoll();
    else
        m_nextPoll.start(static_cast<int>(wait));
    print();
}

void CliSession::showFrames(const ModbusReply& r) {
    if (m_options.raw) m_out << "> " << hex(r.requestFrame) << "\n< " << hex(r.answerFrame) << "\n";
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
    showFrames(r);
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
        if (!m_engine->followTo(baud)) {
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
        case ReplyOutcome::Refused:
            error(r.message);
            return finish(r.outcome == ReplyOutcome::Refused ? kRefusedEntry : kPortFailed);
        case ReplyOutcome::CheckFailed:
            error(QStringLiteral("站号 %1 的应答校验错误（可能有两个模块使用同一站号）").arg(station));
            break;
        case ReplyOutcome::Answered:
        case ReplyOutcome::Exception: {
            ++m_scanFound;
            const int stationRegister = r.registers.size() == 2 ? r.registers[0] : -1;
            const int baudRegister = r.registers.size() == 2 ? (r.registers[1] & 0xFFFF) : -1;
            if (m_options.format == Format::Json) {
                QJsonObject o{{QStringLiteral("station"), station},
                              {QStringLiteral("baud"), baud},
                              {QStringLiteral("round_trip_ms"), r.roundTripMs}};
                if (stationRegister >= 0) {
                    o.insert(QStringLiteral("station_register"), stationRegister);
                    o.insert(QStringLiteral("baud_register"), baudRegister);
                } else {
                    o.insert(QStringLiteral("exception"), r.exceptionCode);
                }
                m_out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << "\n";
            } else {
                QString line = QStringLiteral("station=%1 baud=%2").arg(station).arg(baud);
                if (stationRegister >= 0)
                    line += QStringLiteral(" station_register=%1 baud_register=%2").arg(stationRegister).arg(baudRegister);
                else
                    line += QStringLiteral(" exception=%1").arg(r.exceptionCode);
                m_out << line << QStringLiteral(" round_trip_ms=%1\n").arg(r.roundTripMs);
            }
            m_out.flush();
            break;
        }
        default: break;
    }
    ++m_scanStation;
    nextScan();
}

void CliSession::runReaddress() {
    if (!openPort()) return;
    if (m_options.station != 0) return writeAddress();
    submit(withLineOptions(ModbusRequest::read(0, 4, 2)), &CliSession::readdressAlone);
}

void CliSession::readdressAlone(const ModbusReply& probe) {
    showFrames(probe);
    if (probe.outcome == ReplyOutcome::Answered) return writeAddress();
    error(probe.outcome == ReplyOutcome::Refused || probe.outcome == ReplyOutcome::LineLost
              ? probe.message
              : failureText(probe, 0));
    // Several modules answered at once and garbled each other: nothing is written.
    if (probe.outcome == ReplyOutcome::CheckFailed) error(texts::severalModulesAnswer());
    if (onGateway()) error(kGatewayStationZero);
    finish(exitCodeOf(probe.outcome));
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
    showFrames(written);
    if (written.outcome != ReplyOutcome::Answered) {
        error(written.outcome == ReplyOutcome::Refused || written.outcome == ReplyOutcome::LineLost
                  ? written.message
                  : failureText(written, m_options.station));
        // Every module on the line takes a write to station 0; their answers garble each other.
        if (written.outcome == ReplyOutcome::CheckFailed && m_options.station == 0) error(texts::severalModulesAnswer());
        return finish(exitCodeOf(written.outcome));
    }
    // The module runs at its new baud once it has answered: the line follows it there.
    if (!m_engine->followTo(m_options.toBaud)) {
        error(texts::parametersWrittenPortRefused(QString::number(m_options.toBaud)));
        return finish(kPortFailed);
    }
    error(QStringLiteral("模块参数写入成功！"));
    submit(withLineOptions(ModbusRequest::read(m_options.toStation, 4, 2)), &CliSession::readBackDone);
}

void CliSession::readBackDone(const ModbusReply& r) {
    showFrames(r);
    const bool there = r.outcome == ReplyOutcome::Answered && r.registers.size() == 2;
    if (!there) {
        error(QStringLiteral("写入后模块无应答（站号 %1，波特率 %2）").arg(m_options.toStation).arg(m_options.toBaud));
        return finish(r.outcome == ReplyOutcome::Answered ? kNoAnswer : exitCodeOf(r.outcome));
    }
    const int station = r.registers[0];
    const int baud = r.registers[1] & 0xFFFF;
    m_out << QStringLiteral("station=%1 baud=%2\n").arg(station).arg(baud);
    if (station != m_options.toStation || baud != m_options.toBaud) {
        error(QStringLiteral("模块在新地址应答，但寄存器4、5为 %1、%2").arg(station).arg(baud));
        return finish(kNoAnswer);
    }
    error(QStringLiteral("模块已在站号 %1、波特率 %2 应答。").arg(station).arg(baud));
    finish(kDone);
}

}  // namespace cli
