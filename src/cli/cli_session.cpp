#include "cli/cli_session.h"

#include "cli/exit_codes.h"
#include "common/texts.h"
#include "engine/line_engine.h"

namespace cli {

namespace {

QString hex4(int value) { return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(); }

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

QString failureText(const RequestResult& r, int station) {
    switch (r.outcome) {
        case RequestOutcome::Exception:
            return QStringLiteral("模块返回异常应答，代码 %1：%2")
                .arg(QString::number(r.exceptionCode, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
                     texts::exceptionName(r.exceptionCode));
        case RequestOutcome::CheckFailed: return texts::kCrcError;
        case RequestOutcome::Timeout: return QStringLiteral("通信超时！站号 %1 无应答。").arg(station);
        default: return r.message;
    }
}

}  // namespace

int exitCodeOf(RequestOutcome outcome) {
    switch (outcome) {
        case RequestOutcome::Answered: return kDone;
        case RequestOutcome::Exception: return kException;
        case RequestOutcome::CheckFailed: return kCheckFailed;
        case RequestOutcome::Timeout: return kNoAnswer;
        case RequestOutcome::PortFailed: return kPortFailed;
        case RequestOutcome::Refused: return kRefusedEntry;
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
      m_engine(std::make_unique<LineEngine>(serial, timers, *this)),
      m_run(std::make_unique<RequestRun>(*m_engine)) {
    m_nextPoll.setSingleShot(true);
    connect(&m_nextPoll, &QTimer::timeout, this, &CliSession::nextPoll);
}

CliSession::~CliSession() = default;

void CliSession::start() {
    switch (m_options.command) {
        case Command::Ports: return runPorts();
        case Command::Search: return runSearch();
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
        case Command::Test: return finish(kUsage);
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

bool CliSession::openPort() {
    m_baudText = QString::number(m_options.baud);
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

void CliSession::setPortText(const QString& text) {
    // A found module's port: the search names it this way.
    if (m_options.command == Command::Search) m_port = text.mid(3).toInt();
}

void CliSession::setEntries(int station, int function, int address, int count, const QString& data) {
    m_entries = {QString::number(station).toStdString(), QString::number(function).toStdString(),
                 QString::number(address).toStdString(), QString::number(count).toStdString(),
                 data.toStdString()};
}

void CliSession::notice(Notice kind, const QString& text, bool) {
    m_run->notice(kind, text);
    switch (kind) {
        // Said again with the request's outcome, or the command's own result.
        case Notice::CheckFailed:
        case Notice::TooManyTimeouts:
        case Notice::ParametersWritten:
        case Notice::WriteRefused:
        case Notice::ModuleNotFound:
        case Notice::PortsNotPermitted: return;
        case Notice::ModuleConnected: return searchFound();
        default: error(text);
    }
}

void CliSession::searchFound() {
    if (m_finished || m_options.command != Command::Search) return;
    ++m_searchFound;
    m_foundPorts.insert(m_port);
    m_out << QStringLiteral("port=COM%1 device=%2 baud=%3 station=%4 baud_register=%5\n")
                 .arg(m_port)
                 .arg(m_serial.deviceName(m_port), m_serial.settings().section(QLatin1Char(','), 0, 0),
                      m_moduleStation, m_moduleBaud);
    m_out.flush();
    if (!m_options.all) return finish(kDone);
    // The ports with a module found are left out, and the search goes on with the rest.
    QTimer::singleShot(0, this, [this] {
        if (m_finished) return;
        for (int port : m_foundPorts) m_engine->state().PortTable[static_cast<std::size_t>(port)] = 0;
        if (m_engine->portOpen()) m_engine->close();
        m_engine->search();
    });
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
        if (m_finished || m_engine->state().QueuedCmd == Queued::Search) return;
        m_searchWatch.stop();
        if (m_searchFound == 0) error(texts::kModuleNotFound);
        finish(m_searchFound > 0 ? kDone : kNoAnswer);
    });
    m_searchWatch.start(20);
    m_engine->search();
}

void CliSession::nextPoll() {
    if (m_finished) return;
    m_sinceLastPoll.start();
    connect(m_run.get(), &RequestRun::finished, this, &CliSession::pollFinished, Qt::UniqueConnection);
    m_run->start([this] {
        setEntries(m_options.station, 3, m_options.address, m_options.count);
        m_engine->read();
    });
}

void CliSession::pollFinished(const RequestResult& result) {
    if (m_finished) return;
    switch (result.outcome) {
        case RequestOutcome::Answered: {
            m_tally.answered();
            ReadAnswer a;
            a.time = QDateTime::currentDateTime();
            a.station = m_options.station;
            a.address = m_options.address;
            if (result.registers) a.registers = *result.registers;
            a.request = result.request;
            a.answer = result.answer;
            a.roundTripMs = result.roundTripMs;
            m_out << answerLine(m_options.format, a, m_options.raw)
                  << (m_options.format == Format::Csv ? "\r\n" : "\n");
            m_out.flush();
            break;
        }
        case RequestOutcome::Exception: m_tally.exception(); break;
        case RequestOutcome::CheckFailed: m_tally.checkFailed(); break;
        case RequestOutcome::Timeout: m_tally.timedOut(); break;
        case RequestOutcome::PortFailed:
            m_tally.portFailed();
            if (!result.message.isEmpty()) error(result.message);
            return finish(m_tally.exitCode(m_options.strict));
        case RequestOutcome::Refused: return finish(kRefusedEntry);
    }
    if (result.outcome != RequestOutcome::Answered) error(failureText(result, m_options.station));
    ++m_pollsDone;
    if (!m_options.untilStopped && m_pollsDone >= m_options.polls) return finish(m_tally.exitCode(m_options.strict));
    // The interval runs from one poll to the next, as the window's automatic reading does.
    const qint64 wait = std::max<qint64>(0, m_options.intervalMs - m_sinceLastPoll.elapsed());
    m_nextPoll.start(static_cast<int>(wait));
}

void CliSession::runWrite() {
    if (!openPort()) return;
    connect(m_run.get(), &RequestRun::finished, this, [this](const RequestResult& r) {
        if (m_options.raw) m_out << "> " << hex(r.request) << "\n< " << hex(r.answer) << "\n";
        if (r.outcome == RequestOutcome::Answered)
            error(QStringLiteral("写入成功：站号 %1 地址 %2，%3 个寄存器")
                      .arg(m_options.station)
                      .arg(m_options.address)
                      .arg(m_options.words.size()));
        else if (r.outcome != RequestOutcome::Refused && r.outcome != RequestOutcome::PortFailed)
            error(failureText(r, m_options.station));
        finish(exitCodeOf(r.outcome));
    });
    m_run->start([this] {
        QStringList words;
        for (int word : m_options.words) words << hex4(word);
        // One value: function 6 to the station given; several: function 16.
        const int count = static_cast<int>(m_options.words.size());
        setEntries(m_options.station, count == 1 ? 6 : 16, m_options.address, count, words.join(QLatin1Char('\\')));
        m_engine->writeData();
    });
}

void CliSession::runReaddress() {
    if (!openPort()) return;
    connect(m_run.get(), &RequestRun::finished, this, &CliSession::readBack, Qt::SingleShotConnection);
    m_run->start([this] {
        m_moduleStation = QString::number(m_options.toStation);
        m_moduleBaud = QString::number(m_options.toBaud);
        m_engine->writeParameters();
    });
}

void CliSession::readBack(const RequestResult& written) {
    if (m_options.raw) m_out << "> " << hex(written.request) << "\n< " << hex(written.answer) << "\n";
    if (written.outcome != RequestOutcome::Answered || !written.followed) {
        if (written.outcome != RequestOutcome::Refused && written.outcome != RequestOutcome::PortFailed)
            error(failureText(written, 0));
        return finish(written.outcome == RequestOutcome::Answered ? kNoAnswer : exitCodeOf(written.outcome));
    }
    error(QStringLiteral("模块参数写入成功！"));
    connect(m_run.get(), &RequestRun::finished, this, [this](const RequestResult& r) {
        if (m_options.raw) m_out << "> " << hex(r.request) << "\n< " << hex(r.answer) << "\n";
        const bool there = r.outcome == RequestOutcome::Answered && r.registers && r.registers->size() == 2;
        if (!there) {
            error(QStringLiteral("写入后模块无应答（站号 %1，波特率 %2）").arg(m_options.toStation).arg(m_options.toBaud));
            return finish(r.outcome == RequestOutcome::Answered ? kNoAnswer : exitCodeOf(r.outcome));
        }
        const int station = (*r.registers)[0];
        const int baud = (*r.registers)[1] & 0xFFFF;
        m_out << QStringLiteral("station=%1 baud=%2\n").arg(station).arg(baud);
        if (station != m_options.toStation || baud != m_options.toBaud) {
            error(QStringLiteral("模块在新地址应答，但寄存器4、5为 %1、%2").arg(station).arg(baud));
            return finish(kNoAnswer);
        }
        error(QStringLiteral("模块已在站号 %1、波特率 %2 应答。").arg(station).arg(baud));
        finish(kDone);
    }, Qt::SingleShotConnection);
    m_run->start([this] {
        setEntries(m_options.toStation, 3, 4, 2);
        m_engine->read();
    });
}

}  // namespace cli
