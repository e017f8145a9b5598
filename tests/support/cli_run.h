#pragma once
// Runs tarveno-cli as a script does: a process of its own, its exit code and both outputs.
// The target names the binary in TARVENO_CLI_BIN.
#include <QProcess>
#include <QString>
#include <QStringList>

struct Run {
    int exitCode = -1;  // -1: it crashed or did not finish in time
    QString out, err;
};

// The end of a tarveno-cli process already started; `errSoFar` is what was read of its stderr.
inline Run finishedRun(QProcess& p, const QString& errSoFar = {}, int timeoutMs = 30000) {
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = errSoFar + QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline Run cli(const QStringList& args, int timeoutMs = 30000) {
    QProcess p;
    p.start(QStringLiteral(TARVENO_CLI_BIN), args);
    return finishedRun(p, {}, timeoutMs);
}

// What a failed comparison prints.
inline QString why(const Run& r) {
    return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(r.exitCode).arg(r.out, r.err);
}
