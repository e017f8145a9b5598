#pragma once
// Runs tarveno-module-sim as a child process for end-to-end tests.
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Kills the simulator if a test ended without stop().
    ~SimProcess();

    // Starts the simulator on a fresh pty (unless extraArgs name a --device, --tcp or --mbap) and waits
    // up to 3 s for its "device: PATH" line.
    bool start(const QStringList& extraArgs = {});
    // The serial device to open: the pty slave, the --device given, "tcp://HOST:PORT" or
    // "modbus-tcp://HOST:PORT".
    QString device() const { return m_device; }
    // With --tcp or --mbap: the port it listens on (the free one it took for port 0); otherwise -1.
    int tcpPort() const;

    // Maps COM port numbers to devices for the tool, e.g. {{3, sim.device()}} gives
    // TARVENO_PORTS=COM3=/dev/pts/7.
    static void mapPorts(const QList<QPair<int, QString>>& ports);

    // SIGTERM, then waits for the exit and reads the final counts and registers.
    // True when it exited 0 and reported both.
    bool stop();
    // A count from the final report (requests, answers, ignored-bad-crc, wrong-baud,
    // other-station, dropped, corrupted, delayed, split, noise, burst, echoed, collided,
    // connections, refused); -1 if not reported.
    int count(const QString& name) const { return m_counts.value(name, -1); }
    // Registers 0..15 at exit, empty if not reported: of the first module, or of the
    // `module`-th (from 1) in --stations order.
    QList<int> registers() const { return m_registers.value(1); }
    QList<int> registers(int module) const { return m_registers.value(module); }
    // Everything the simulator wrote, for failure messages.
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_device;
    QString m_output;
    QMap<QString, int> m_counts;
    QMap<int, QList<int>> m_registers;
};
