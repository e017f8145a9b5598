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

    // Starts the simulator on a fresh pty (unless extraArgs name a --device) and waits up to
    // 3 s for its "device: PATH" line.
    bool start(const QStringList& extraArgs = {});
    // The serial device to open: the pty slave, or the --device given.
    QString device() const { return m_device; }

    // Maps COM port numbers to devices for the tool, e.g. {{3, sim.device()}} gives
    // TARVENO_PORTS=COM3=/dev/pts/7.
    static void mapPorts(const QList<QPair<int, QString>>& ports);

    // SIGTERM, then waits for the exit and reads the final counts and registers.
    // True when it exited 0 and reported both.
    bool stop();
    // A count from the final report (requests, answers, ignored-bad-crc, wrong-baud,
    // other-station, dropped, corrupted, delayed, split, noise); -1 if not reported.
    int count(const QString& name) const { return m_counts.value(name, -1); }
    // Registers 0..15 at exit, empty if not reported.
    QList<int> registers() const { return m_registers; }
    // Everything the simulator wrote, for failure messages.
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_device;
    QString m_output;
    QMap<QString, int> m_counts;
    QList<int> m_registers;
};
