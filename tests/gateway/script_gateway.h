#pragma once
// A MODBUS TCP gateway played by a small Python program (pymodbus's server, or one that
// misbehaves on purpose), run as a child process for a test and ended with it.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class ScriptGateway {
public:
    ScriptGateway() = default;
    ScriptGateway(const ScriptGateway&) = delete;
    ScriptGateway& operator=(const ScriptGateway&) = delete;
    ~ScriptGateway() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    // Starts `script` (in tests/gateway) with `args` and waits up to 10 s for its "listening PORT".
    bool start(const QString& script, const QStringList& args = {}) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(TARVENO_TEST_PYTHON),
                        QStringList{QStringLiteral(TARVENO_GATEWAY_SCRIPTS "/") + script} + args);
        static const QRegularExpression listening(QStringLiteral("^listening ([0-9]+)$"),
                                                  QRegularExpression::MultilineOption);
        while (m_process.waitForReadyRead(10000)) {
            m_output += QString::fromUtf8(m_process.readAll());
            const auto match = listening.match(m_output);
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
        }
        m_output += QString::fromUtf8(m_process.readAll());
        return false;
    }
    int port() const { return m_port; }
    // The port as the tool names it.
    QString name() const { return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(m_port); }
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
    int m_port = 0;
};
