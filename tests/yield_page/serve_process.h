#pragma once
// `tarveno-cli serve` as a process of the test's own, on a free loopback port it reports.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

class ServeProcess {
public:
    ~ServeProcess() { stop(); }

    // Starts serve with `arguments` after "serve"; false with what it said when it did not
    // report its address.
    bool start(const QStringList& arguments, QString* why) {
        m_process.start(QStringLiteral(TARVENO_CLI_BIN),
                        QStringList{QStringLiteral("serve")} + arguments);
        QElapsedTimer waited;
        waited.start();
        static const QRegularExpression url(QStringLiteral("^http://[^\\s]+:(\\d+)/$"),
                                            QRegularExpression::MultilineOption);
        while (waited.elapsed() < 15000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            m_out += QString::fromUtf8(m_process.readAllStandardOutput());
            const auto match = url.match(m_out);
            if (match.hasMatch()) {
                m_port = static_cast<quint16>(match.captured(1).toUInt());
                m_err += QString::fromUtf8(m_process.readAllStandardError());
                return true;
            }
        }
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        *why = QStringLiteral("serve did not start: %1 %2").arg(m_out, m_err);
        return false;
    }

    // SIGTERM, as a service manager stops it; its exit code, -1 when it had to be killed.
    int stop() {
        if (m_process.state() == QProcess::NotRunning) return m_exitCode;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
            m_exitCode = -1;
        } else {
            m_exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        }
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_exitCode;
    }

    quint16 port() const { return m_port; }
    QString err() {
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }

private:
    QProcess m_process;
    QString m_out, m_err;
    quint16 m_port = 0;
    int m_exitCode = -1;
};
