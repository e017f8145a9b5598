/*
 * Drives the simulator as a child process. start() clears what a previous run left, launches the
 * simulator and reads stdout line by line until it announces its device. stop() sends SIGTERM and
 * parses the final report into named counts and register lists per module. tcpPort() reads the
 * port back from the device address, and mapPorts() publishes COM-to-device pairs through an
 * environment variable.
 */
#include "sim_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

SimProcess::~SimProcess() {
    // A simulator that is still running is killed rather than terminated, so no final report is
    // awaited.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool SimProcess::start(const QStringList& extraArgs) {
    m_device.clear();
    m_output.clear();
    m_counts.clear();
    m_registers.clear();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(TARVENO_SIM_PATH), extraArgs);
    if (!m_process.waitForStarted(3000)) return false;
    // One deadline covers every wait, so the search for the device line takes at most 3 s however
    // the lines arrive.
    const QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        // Read line by line so the final report stays unread for stop().
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            m_output += line + QLatin1Char('\n');
            if (line.startsWith(QLatin1String("device: "))) {
                m_device = line.mid(8);
                return true;
            }
        }
        // Leaves the loop early when no output comes in the remaining time or the process ends.
        if (!m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    }
    // stderr is appended so that a failed start explains itself in output().
    m_output += QString::fromUtf8(m_process.readAllStandardError());
    return false;
}

int SimProcess::tcpPort() const {
    static const QRegularExpression tcp(QStringLiteral("^(?:modbus-)?tcp://.*:(\\d+)$"));
    const auto m = tcp.match(m_device);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

void SimProcess::mapPorts(const QList<QPair<int, QString>>& ports) {
    QStringList entries;
    for (const auto& [number, device] : ports)
        entries << QStringLiteral("COM%1=%2").arg(number).arg(device);
    // Set in this process's environment, so processes started later inherit it. For example, {{3,
    // a}, {4, b}} becomes "COM3=a,COM4=b".
    qputenv("TARVENO_PORTS", entries.join(QLatin1Char(',')).toUtf8());
}

bool SimProcess::stop() {
    // Returns false at once when the simulator was never started or has already exited.
    if (m_process.state() == QProcess::NotRunning) return false;
    m_process.terminate();  // SIGTERM: the simulator reports and exits 0
    // A simulator still alive after 3 s is killed, the run counts as failed and its report is not
    // parsed.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
        return false;
    }
    const QString rest = QString::fromUtf8(m_process.readAllStandardOutput());
    m_output += rest + QString::fromUtf8(m_process.readAllStandardError());
    static const QRegularExpression pair(QStringLiteral("([a-z-]+)=(\\d+)"));
    // "registers:" is the first module's line, "registers 2:" the second's, and so on.
    static const QRegularExpression registersLine(QStringLiteral("^registers( \\d+)?:(.*)$"));
    for (const QString& line : rest.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("counts:"))) {
            for (const auto& m : pair.globalMatch(line))
                m_counts.insert(m.captured(1), m.captured(2).toInt());
        } else if (const auto m = registersLine.match(line); m.hasMatch()) {
            // For example, "registers 2: 1 0 9600" appends 1, 0 and 9600 to module 2, and a bare
            // "registers:" line goes to module 1.
            const int module = m.captured(1).isEmpty() ? 1 : m.captured(1).trimmed().toInt();
            const QStringList values = m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& v : values) m_registers[module] << v.toInt();
        }
    }
    // Success also needs a counts line and exactly 16 registers for the first module.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 &&
           !m_counts.isEmpty() && registers().size() == 16;
}
