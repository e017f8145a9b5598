// Command lines of tarveno and tarveno-module-sim, run as processes with no display at all:
// --help and --version answer without one, and port mapping problems show before it is needed.
#include <QProcess>
#include <QtTest>

namespace {
// The row's program gets as far as opening its window: without a display it says so in one
// line and exits 1, rather than aborting inside Qt.
constexpr int kNeedsDisplay = -1;
}  // namespace

// Each data row describes one run of a program as a child process: its arguments, its
// TARVENO_PORTS value, the expected exit code and the text expected in or missing from its output.
// The commandLine slot carries out one row at a time.
class CliTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
};

void CliTest::commandLine_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environmentPorts");  // TARVENO_PORTS; empty: unset
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // expected in standard output
    QTest::addColumn<QString>("errors");  // expected in standard error
    QTest::addColumn<QString>("absent");  // in neither

    const QString tool = QStringLiteral(TARVENO_BIN);
    // An empty expected text always passes the contains() checks. An empty absent skips its check,
    // and an empty environmentPorts leaves TARVENO_PORTS unset.
    const QString none;
    QTest::newRow("--version") << tool << QStringList{"--version"} << none << 0
                               << "tarveno " TARVENO_VERSION "\n"
                               << none << none;
    QTest::newRow("--help") << tool << QStringList{"--help"} << none << 0
                            << "--ports <COMn=/path,...>" << none << none;
    // The short help must not list Qt's own options, such as -platform.
    QTest::newRow("-h, without Qt's options")
        << tool << QStringList{"-h"} << none << 0 << "Usage: " TARVENO_BIN " [options]" << none
        << QStringLiteral("-platform");
    QTest::newRow("unknown option") << tool << QStringList{"--colour"} << none << 2 << none
                                    << "Unknown option 'colour'" << none;
    QTest::newRow("stray argument")
        << tool << QStringList{"COM3"} << none << 2 << none << "unexpected argument 'COM3'" << none;
    // COM1 is in range and COM99 is not, so only the bad entry is reported. The absent "'COM1"
    // proves the good entry draws no message.
    QTest::newRow("bad --ports entry reported and skipped")
        << tool << QStringList{"--ports", "COM1=/dev/null,COM99=/dev/null"} << none << kNeedsDisplay
        << none << "--ports: ignoring 'COM99=/dev/null': port number must be 1..16"
        << QStringLiteral("'COM1");
    // The environment's COM0 entry is also bad. Because no warning naming TARVENO_PORTS appears,
    // the variable is not consulted at all once --ports is given.
    QTest::newRow("--ports wins over TARVENO_PORTS")
        << tool << QStringList{"--ports=COM2"} << "COM0=/dev/null" << kNeedsDisplay << none
        << "--ports: ignoring 'COM2': expected COMn=/path/to/device"
        << QStringLiteral("TARVENO_PORTS");
    QTest::newRow("no display") << tool << QStringList{} << none << kNeedsDisplay << none
                                << "tarveno-cli" << none;
    // With no --ports, the environment variable is parsed and reported under its own name.
    QTest::newRow("TARVENO_PORTS without --ports")
        << tool << QStringList{} << "COM0=/dev/null" << kNeedsDisplay << none
        << "TARVENO_PORTS: ignoring 'COM0=/dev/null': port number must be 1..16" << none;
    QTest::newRow("simulator --help") << QStringLiteral(MODULE_SIM_BIN) << QStringList{"--help"}
                                      << none << 0 << "usage: tarveno-module-sim" << none << none;
}

void CliTest::commandLine() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, environmentPorts);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(QString, absent);

    // Every display variable is removed whatever the test machine has, so the kNeedsDisplay rows
    // reach the no-display path. An inherited TARVENO_PORTS is removed so only the row's value is
    // seen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "TARVENO_PORTS"})
        environment.remove(QString::fromLatin1(name));
    if (!environmentPorts.isEmpty()) environment.insert("TARVENO_PORTS", environmentPorts);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // The program gets 60 seconds. On a timeout or a failure to start, QProcess's error string
    // explains the failure.
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    // A row that needs a display must exit normally with code 1. It must print the no-display
    // message exactly once and show no qt.qpa log line, which would mean Qt itself reported the
    // failure.
    if (exitCode == kNeedsDisplay) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(err.count(QStringLiteral("没有可用的显示器")), 1);
        QVERIFY2(!err.contains(QStringLiteral("qt.qpa")), qPrintable(err));
    } else {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
    }
    QVERIFY2(out.contains(output), qPrintable(out));
    QVERIFY2(err.contains(errors), qPrintable(err));
    if (!absent.isEmpty())
        QVERIFY2(!out.contains(absent) && !err.contains(absent), qPrintable(out + err));
    // A successful run must leave standard error empty, since scripts read it for the tool's own
    // messages.
    if (exitCode == 0) QVERIFY2(err.isEmpty(), qPrintable(err));
}

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
