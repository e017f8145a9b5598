// tarveno-cli test as the production line meets it: module after module against the simulated
// module (a new one each time), the verdicts and exit codes, the stations counting up, the
// reports and the record; and a tool killed in the middle of a module.
#include "postgres_server.h"
#include "production/test_record.h"
#include "cli_run.h"
#include "sim_process.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

namespace {

// The twelve channel registers (0–3, 6–13) at 10.0, 20.0, … in tenths, as --channels takes them.
QStringList channelValues(int offsetOnChannel7 = 0) {
    QStringList values;
    int i = 0;
    for (int reg : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13}) {
        int v = (reg + 1) * 100;
        if (reg == 6) v += offsetOnChannel7;
        values << QString::number(v);
        ++i;
    }
    return values;
}

QByteArray planJson(int samples, int intervalMs) {
    QStringList channels;
    for (int reg : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13})
        channels << QStringLiteral(R"({"register": %1, "reference": %2, "tolerance": 0.5})").arg(reg).arg((reg + 1) * 10);
    return QStringLiteral(R"({"version": 1, "name": "出厂测试", "samples": %1, "interval_ms": %2,
        "noise_limit": 1.0, "next_station": 10, "baud": 19200, "channels": [%3]})")
        .arg(samples)
        .arg(intervalMs)
        .arg(channels.join(QStringLiteral(", ")))
        .toUtf8();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The first column of a query on the record, one text per row.
QStringList column(const QString& record, const QString& sql) {
    const QString name = QStringLiteral("peek");
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(record);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql))
                while (q.next()) values << q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

int rows(const QString& record, const QString& table) {
    const QStringList count = column(record, QStringLiteral("SELECT count(*) FROM %1").arg(table));
    return count.size() == 1 ? count.first().toInt() : -1;
}

// Waits until the running tool reports `step` on standard error.
bool waitUntil(QProcess& tool, const QString& step, QString* err) {
    const QDeadlineTimer deadline(20000);
    while (!err->contains(step) && !deadline.hasExpired() && tool.state() == QProcess::Running) {
        tool.waitForReadyRead(100);
        *err += QString::fromUtf8(tool.readAllStandardError());
    }
    return err->contains(step);
}

// Starts the tool on a module and waits until it reports `step` on standard error.
bool startUntil(QProcess& tool, const QStringList& args, const QString& step, QString* err) {
    tool.setReadChannel(QProcess::StandardError);
    tool.start(QStringLiteral(TARVENO_CLI_BIN), args);
    return tool.waitForStarted() && waitUntil(tool, step, err);
}

}  // namespace

class ProductionEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // The test needs an operator: a CI runner may have no $USER. The default report folder is
    // under a home of the test's own, never the runner's.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("USER")) qputenv("USER", "e2e");
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
    }
    void threeModulesInARow();
    void killedDuringSamplesKeepsNothing();
    void exitCodesWhenItNeverGotThatFar();
    void twoBenchesShareOnePostgresRecord();
    void nothingTouchedWhenTheResultCannotBeKept_data();
    void nothingTouchedWhenTheResultCannotBeKept();
    void passNotKeptInALockedRecordSaysSo();
    void passNotKeptWhenPostgresStopsSaysSo();
    void signalAfterTheWriteKeepsTheModule_data();
    void signalAfterTheWriteKeepsTheModule();
    void serialNumberThroughTestRecordReportHistory();
    void withoutRecordOrFolderKeptAsTheWindowKeeps();
    void failNotKeptExitsEightToo();
    void signalAtEveryStep_data();
    void signalAtEveryStep();
    void postgresStoppedBetweenModulesTouchesNothing();
    void historyNeverMakesARecord();
    void commissionedModuleRetestedOnlyWhenTold();

private:
    QTemporaryDir m_home;
};

void ProductionEndToEnd::threeModulesInARow() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    const QString reports = dir.filePath("reports");
    QVERIFY(writeFile(plan, planJson(20, 20)));

    struct Module {
        QStringList simArgs;
        int exitCode;
        QString reason;
    };
    const QList<Module> modules{
        {{"--channels", channelValues().join(',')}, 0, {}},
        {{"--channels", channelValues(32).join(',')}, 7, QStringLiteral("通道7 超差 +3.2")},
        {{"--channels", channelValues().join(','), "--channel-noise", "20", "--seed", "7"}, 7, QStringLiteral("波动")},
    };
    int station = 10;
    QStringList ports;
    for (const Module& m : modules) {
        SimProcess sim;  // a new module at its factory settings, on a line that delivers in bursts
        QVERIFY2(sim.start(QStringList{"--burst", "16"} + m.simArgs), qPrintable(sim.output()));
        const Run r = cli({"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports});
        ports << sim.device();
        QVERIFY2(r.exitCode == m.exitCode, qPrintable(why(r)));
        QVERIFY2(r.out.startsWith(QStringLiteral("verdict=%1 station=%2 baud=19200 old_station=1 old_baud=9600")
                                      .arg(m.exitCode == 0 ? "PASS" : "FAIL")
                                      .arg(station)),
                 qPrintable(why(r)));
        if (!m.reason.isEmpty()) QVERIFY2(r.out.contains(m.reason), qPrintable(why(r)));
        QVERIFY(sim.stop());
        // The module now answers at its new station and baud.
        QCOMPARE(sim.registers().value(4), station);
        QCOMPARE(sim.registers().value(5), 19200);
        ++station;
    }

    QCOMPARE(rows(record, "modules"), 3);
    QCOMPARE(rows(record, "channel_results"), 36);
    // A bench given a device path records that device, not a port number it never showed.
    QCOMPARE(column(record, "SELECT port FROM modules ORDER BY id"), ports);
    QString error;
    const auto kept = production::TestRecord::open(record, &error);
    QVERIFY2(kept, qPrintable(error));
    const auto today = kept->summary(QDate::currentDate()).value();
    QCOMPARE(today.total, 3);
    QCOMPARE(today.passed, 1);
    QCOMPARE(today.failed, 2);
    QCOMPARE(kept->peekStation(), std::optional(13));

    const QStringList pdfs = QDir(reports).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    const QStringList htmls = QDir(reports).entryList({"*.html"}, QDir::Files, QDir::Name);
    QCOMPARE(pdfs.size(), 3);
    QCOMPARE(htmls.size(), 3);
    QCOMPARE(QDir(reports).entryList(QDir::Files | QDir::Hidden).size(), 6);  // nothing half-written beside them
    // The first page as an image, and the Chinese table in its text.
    const QString pdf = QDir(reports).filePath(pdfs.first());
    QCOMPARE(QProcess::execute("pdftoppm", {"-png", "-r", "40", "-f", "1", "-l", "1", pdf, dir.filePath("page")}), 0);
    QVERIFY(!QDir(dir.path()).entryList({"page*.png"}).isEmpty());
    QProcess text;
    text.start("pdftotext", {pdf, "-"});
    QVERIFY(text.waitForFinished());
    // Qt maps some shared CJK glyphs back to their compatibility forms: compared as a reader sees them.
    const QString words = QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    QVERIFY2(words.contains(QStringLiteral("通道")) && words.contains(QStringLiteral("出厂测试")), qPrintable(words));
}

void ProductionEndToEnd::killedDuringSamplesKeepsNothing() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    const QString reports = dir.filePath("reports");
    QVERIFY(writeFile(plan, planJson(400, 50)));  // 20 s of samples: time enough to kill it there

    {
        SimProcess sim;
        QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
        QProcess tool;
        tool.setReadChannel(QProcess::StandardError);
        tool.start(QStringLiteral(TARVENO_CLI_BIN),
                   {"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports});
        QVERIFY(tool.waitForStarted());
        QString err;
        const QDeadlineTimer deadline(15000);
        while (!err.contains(QStringLiteral("采样 5/")) && !deadline.hasExpired() && tool.state() == QProcess::Running) {
            tool.waitForReadyRead(100);
            err += QString::fromUtf8(tool.readAllStandardError());
        }
        QVERIFY2(err.contains(QStringLiteral("采样 5/")), qPrintable(err));
        ::kill(static_cast<pid_t>(tool.processId()), SIGKILL);
        QVERIFY(tool.waitForFinished(5000));
        QVERIFY(sim.stop());
    }
    QCOMPARE(rows(record, "modules"), 0);
    QCOMPARE(rows(record, "channel_results"), 0);
    QVERIFY(QDir(reports).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The killed module keeps station 10 (it was written to it): the next one gets 11.
    QVERIFY(writeFile(plan, planJson(5, 20)));
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    const Run r = cli({"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports});
    QVERIFY2(r.exitCode == 0 && r.out.startsWith("verdict=PASS station=11 "), qPrintable(why(r)));
    QCOMPARE(rows(record, "modules"), 1);
    QVERIFY(sim.stop());
}

void ProductionEndToEnd::exitCodesWhenItNeverGotThatFar() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    QVERIFY(writeFile(plan, planJson(5, 20)));

    // A plan with a wrong key is named, and nothing goes on the line.
    const QString bad = dir.filePath("bad.json");
    QVERIFY(writeFile(bad, R"({"version": 1, "name": "x", "samples": "many"})"));
    Run r = cli({"test", "--plan", bad, "--port", "/dev/null"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("samples"), qPrintable(why(r)));

    // A module that never answers: not found.
    SimProcess silent;
    QVERIFY2(silent.start({"--drop", "1"}), qPrintable(silent.output()));
    r = cli({"test", "--plan", plan, "--port", silent.device(), "--record", dir.filePath("r.sqlite")}, 60000);
    QVERIFY2(r.exitCode == 2 && r.err.contains(QStringLiteral("未找到模块")), qPrintable(why(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(silent.stop());
    QCOMPARE(rows(dir.filePath("r.sqlite"), "modules"), 0);

    // A device that is not there: the port.
    r = cli({"test", "--plan", plan, "--port", dir.filePath("no-such-tty")});
    QVERIFY2(r.exitCode == 5, qPrintable(why(r)));
}

void ProductionEndToEnd::twoBenchesShareOnePostgresRecord() {
    PostgresServer server;
    QString why;
    if (!server.start(&why)) QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the test: ") + why));
    const QString record = server.newDatabase();
    QVERIFY(!record.isEmpty());
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    QVERIFY(writeFile(plan, planJson(3, 0)));

    // Two benches start a module at the same moment, three times over.
    QSet<int> given;
    for (int round = 0; round < 3; ++round) {
        SimProcess simA, simB;
        QVERIFY2(simA.start({"--channels", channelValues().join(',')}), qPrintable(simA.output()));
        QVERIFY2(simB.start({"--channels", channelValues().join(',')}), qPrintable(simB.output()));
        QProcess benchA, benchB;
        benchA.start(QStringLiteral(TARVENO_CLI_BIN), {"test", "--plan", plan, "--port", simA.device(), "--record", record});
        benchB.start(QStringLiteral(TARVENO_CLI_BIN), {"test", "--plan", plan, "--port", simB.device(), "--record", record});
        for (QProcess* bench : {&benchA, &benchB}) {
            QVERIFY(bench->waitForFinished(30000));
            const QString out = QString::fromUtf8(bench->readAllStandardOutput());
            QVERIFY2(bench->exitCode() == 0, qPrintable(out + QString::fromUtf8(bench->readAllStandardError())));
            const QRegularExpressionMatch m = QRegularExpression("station=(\\d+) ").match(out);
            QVERIFY2(m.hasMatch(), qPrintable(out));
            QVERIFY2(!given.contains(m.captured(1).toInt()), qPrintable(out));
            given.insert(m.captured(1).toInt());
        }
        QVERIFY(simA.stop());
        QVERIFY(simB.stop());
    }
    QCOMPARE(given, (QSet<int>{10, 11, 12, 13, 14, 15}));
}

void ProductionEndToEnd::nothingTouchedWhenTheResultCannotBeKept_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("report folder below a file") << "report-dir" << QStringLiteral("无法创建报告文件夹");
    QTest::newRow("stations used up") << "used-up" << QStringLiteral("站号已用完");
    // Refused before it is opened: a device, a FIFO or a pipe would hold the tool for ever.
    QTest::newRow("plan from a device") << "device-plan" << QStringLiteral("不是普通文件");
    QTest::newRow("plan from a FIFO") << "fifo-plan" << QStringLiteral("不是普通文件");
    QTest::newRow("no operator") << "no-operator" << QStringLiteral("缺少操作员");
    QTest::newRow("a serial number with a line break") << "bad-serial" << QStringLiteral("序列号第 3 个字符（U+000A）");
    QTest::newRow("a record that cannot be opened") << "bad-record" << QStringLiteral("记录无法打开");
}

// What would keep a result from being kept is found before the module is touched: the module
// keeps its factory settings, and no row is written.
void ProductionEndToEnd::nothingTouchedWhenTheResultCannotBeKept() {
    QFETCH(QString, what);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    QString reports = dir.filePath("reports");
    QVERIFY(writeFile(plan, planJson(3, 0)));
    if (what == "report-dir") {
        QVERIFY(writeFile(dir.filePath("file"), "x"));
        reports = dir.filePath("file/reports");
    } else if (what == "used-up") {
        QString error;
        const auto kept = production::TestRecord::open(record, &error);
        QVERIFY2(kept, qPrintable(error));
        QCOMPARE(kept->takeStation(247, &error), std::optional(247));
    } else if (what == "device-plan") {
        plan = QStringLiteral("/dev/zero");
    } else if (what == "fifo-plan") {
        plan = dir.filePath("fifo.json");
        QVERIFY(::mkfifo(QFile::encodeName(plan).constData(), 0600) == 0);
    }
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    QProcess tool;
    if (what == "no-operator") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("USER");
        env.remove("USERNAME");
        tool.setProcessEnvironment(env);
    }
    QStringList args{"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports};
    if (what == "bad-serial") args << "--serial" << "TV\n0042";
    if (what == "bad-record") args[args.indexOf("--record") + 1] = dir.filePath("plan.json/record.sqlite");
    tool.start(QStringLiteral(TARVENO_CLI_BIN), args);
    const Run r = finishedRun(tool, {}, 60000);
    QVERIFY2(r.exitCode == 1 && r.err.contains(message), qPrintable(why(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("requests"), 0);
    QCOMPARE(sim.registers().value(4), 1);
    QCOMPARE(rows(record, "modules") > 0, false);
}

// Another program holds the SQLite record's lock when the module ends: the PASS is not shown
// as one, the line says why, and the exit code is 8.
void ProductionEndToEnd::passNotKeptInALockedRecordSaysSo() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    const QString reports = dir.filePath("reports");
    QVERIFY(writeFile(plan, planJson(30, 100)));
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    QProcess tool;
    QString err;
    QVERIFY2(startUntil(tool, {"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports},
                        QStringLiteral("采样 2/"), &err),
             qPrintable(err));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        db.setDatabaseName(record);
        QVERIFY(db.open());
        QSqlQuery lock(db);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const Run r = finishedRun(tool, err, 60000);
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QVERIFY2(r.exitCode == 8, qPrintable(why(r)));
        QCOMPARE(r.out.count('\n'), 1);
        QVERIFY2(r.out.startsWith(QStringLiteral("verdict=NOT_KEPT station=10 ")) &&
                     r.out.contains(QStringLiteral("合格，但未记录")),
                 qPrintable(why(r)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QVERIFY(sim.stop());
    QCOMPARE(rows(record, "modules"), 0);
    // The reports stay as proof of the measurement, whole.
    QCOMPARE(QDir(reports).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void ProductionEndToEnd::passNotKeptWhenPostgresStopsSaysSo() {
    PostgresServer server;
    QString problem;
    if (!server.start(&problem)) QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the test: ") + problem));
    const QString record = server.newDatabase();
    QVERIFY(!record.isEmpty());
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    QVERIFY(writeFile(plan, planJson(30, 100)));
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    QProcess tool;
    QString err;
    QVERIFY2(startUntil(tool, {"test", "--plan", plan, "--port", sim.device(), "--record", record},
                        QStringLiteral("采样 2/"), &err),
             qPrintable(err));
    server.stop();
    const Run r = finishedRun(tool, err, 60000);
    QVERIFY2(r.exitCode == 8, qPrintable(why(r)));
    QCOMPARE(r.out.count('\n'), 1);  // the server's message broken over lines stays on one
    QVERIFY2(r.out.startsWith(QStringLiteral("verdict=NOT_KEPT station=10 ")), qPrintable(why(r)));
    // Standard error carries the tool's own lines only: no warning of Qt's about the connection.
    for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QStringLiteral("tarveno-cli: ")), qPrintable(line));
    QVERIFY(sim.stop());
}

void ProductionEndToEnd::signalAfterTheWriteKeepsTheModule_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void ProductionEndToEnd::signalAfterTheWriteKeepsTheModule() {
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    QVERIFY(writeFile(plan, planJson(200, 50)));
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    QProcess tool;
    QString err;
    QVERIFY2(startUntil(tool, {"test", "--plan", plan, "--port", sim.device(), "--record", record},
                        QStringLiteral("采样 5/"), &err),
             qPrintable(err));
    ::kill(static_cast<pid_t>(tool.processId()), signal);
    const Run r = finishedRun(tool, err, 60000);
    QVERIFY2(r.exitCode == exitCode, qPrintable(why(r)));
    QVERIFY2(r.err.contains(QStringLiteral("站号 10、波特率 19200")), qPrintable(why(r)));
    QCOMPARE(r.out, QStringLiteral("verdict=CANCELLED station=10 baud=19200 old_station=1 old_baud=9600 moved=yes\n"));
    QVERIFY(sim.stop());
    QCOMPARE(sim.registers().value(4), 10);
    QCOMPARE(column(record, "SELECT new_station || ',' || cancelled FROM modules"), QStringList{"10,1"});
}

void ProductionEndToEnd::serialNumberThroughTestRecordReportHistory() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    const QString reports = dir.filePath("reports");
    QByteArray json = planJson(3, 0);
    json.replace("\"baud\": 19200", "\"baud\": 19200, \"serial_required\": true");
    QVERIFY(writeFile(plan, json));
    // The plan asks for a serial number: none given, nothing touched.
    {
        SimProcess sim;
        QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
        const Run r = cli({"test", "--plan", plan, "--port", sim.device(), "--record", record});
        QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("--serial")), qPrintable(why(r)));
        QVERIFY(sim.stop());
        QCOMPARE(sim.count("requests"), 0);
    }
    for (const char* serial : {"TV-0001", "TV-0002", "TV-0001"}) {
        SimProcess sim;
        QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
        const Run r = cli({"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports,
                           "--serial", serial, "--operator", QStringLiteral("张工")});
        QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral(" serial=%1").arg(serial)), qPrintable(why(r)));
        QVERIFY(sim.stop());
    }
    const QStringList htmls = QDir(reports).entryList({"*.html"}, QDir::Files, QDir::Name);
    QCOMPARE(htmls.size(), 3);
    QFile first(QDir(reports).filePath(htmls.first()));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(first.readAll().contains("TV-0001"));

    Run r = cli({"history", "--record", record, "--serial", "TV-0001"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);  // the header and two tests, newest first
    QVERIFY2(lines[1].contains(QStringLiteral(",TV-0001,PASS,12,19200,")), qPrintable(r.out));
    QVERIFY2(lines[2].contains(QStringLiteral(",TV-0001,PASS,10,19200,")), qPrintable(r.out));
    QVERIFY(lines[1].contains(QStringLiteral("张工")));

    r = cli({"history", "--record", record, "--station", "11", "--format", "json"});
    QVERIFY2(r.exitCode == 0 && r.out.count('\n') == 1, qPrintable(why(r)));
    QVERIFY2(r.out.contains(QStringLiteral("\"serial\":\"TV-0002\"")), qPrintable(r.out));
    r = cli({"history", "--record", record, "--day", "1999-01-01"});
    QCOMPARE(r.out.count(QStringLiteral("\r\n")), 1);  // the header alone
    r = cli({"history", "--record", record, "--day", "yesterday"});
    QCOMPARE(r.exitCode, 1);
}

// Neither --record nor --report-dir: the modules are kept as the window keeps them, reports and
// record.sqlite in the default report folder, and the stations count on.
void ProductionEndToEnd::withoutRecordOrFolderKeptAsTheWindowKeeps() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    QVERIFY(writeFile(plan, planJson(3, 0)));
    const QString folder = QDir(m_home.path()).filePath(QStringLiteral("Documents/TARVENO 生产测试"));
    QDir(folder).removeRecursively();
    for (int station : {10, 11}) {
        SimProcess sim;
        QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
        const Run r = cli({"test", "--plan", plan, "--port", sim.device()});
        QVERIFY2(r.exitCode == 0 && r.out.startsWith(QStringLiteral("verdict=PASS station=%1 ").arg(station)), qPrintable(why(r)));
        QVERIFY(sim.stop());
    }
    const QString record = QDir(folder).filePath("record.sqlite");
    QCOMPARE(column(record, "SELECT new_station FROM modules ORDER BY id"), (QStringList{"10", "11"}));
    const QStringList reports = QDir(folder).entryList({"*.pdf", "*.html"}, QDir::Files, QDir::Name);
    QCOMPARE(reports.size(), 4);
    // Readable by the others on the bench, as the record is.
    for (const QString& report : reports)
        QVERIFY(QFile::permissions(QDir(folder).filePath(report)) & QFileDevice::ReadOther);
}

// A FAIL that the record could not keep is not a FAIL a script can sign: 8, as a PASS not kept.
void ProductionEndToEnd::failNotKeptExitsEightToo() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    QVERIFY(writeFile(plan, planJson(30, 100)));
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues(32).join(',')}), qPrintable(sim.output()));
    QProcess tool;
    QString err;
    QVERIFY2(startUntil(tool, {"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", dir.filePath("r")},
                        QStringLiteral("采样 2/"), &err),
             qPrintable(err));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fail-locker"));
    db.setDatabaseName(record);
    QVERIFY(db.open());
    QSqlQuery lock(db);
    QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    const Run r = finishedRun(tool, err, 60000);
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    lock = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fail-locker"));
    QVERIFY2(r.exitCode == 8, qPrintable(why(r)));
    QVERIFY2(r.out.startsWith(QStringLiteral("verdict=NOT_KEPT station=10 baud=19200 old_station=1 old_baud=9600 result=FAIL ")) &&
                 r.out.contains(QStringLiteral("reason=不合格，但未记录：")) && r.out.contains(QStringLiteral("通道7 超差 +3.2")),
             qPrintable(why(r)));
    QVERIFY(sim.stop());
    QCOMPARE(rows(record, "modules"), 0);
}

void ProductionEndToEnd::signalAtEveryStep_data() {
    QTest::addColumn<QString>("step");     // where the signal comes
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("said");     // on standard error
    QTest::addColumn<QString>("out");      // the start of standard output
    QTest::addColumn<int>("moduleStation");
    for (const auto& [name, signal] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}}) {
        QTest::addRow("searching, %s", name) << "search" << signal << QStringLiteral("已取消，模块未改动，未保存。") << QString() << 1;
        // Another program holds the record: the station is not given, the write never goes.
        QTest::addRow("taking the station from a locked record, %s", name)
            << "station" << signal << QStringLiteral("已取消，模块未改动，未保存。") << QString() << 1;
        // Measured, and the record is locked as it would keep the module: the verdict is not
        // said to be kept.
        QTest::addRow("keeping in a locked record, %s", name)
            << "keeping" << signal << QStringLiteral("合格结果未确认已记录")
            << QStringLiteral("verdict=NOT_KEPT station=10 baud=19200 old_station=1 old_baud=9600 result=PASS reason=已中断，记录未确认") << 10;
    }
}

// SIGINT and SIGTERM at each step: 128 + the signal, at once even while the record waits for a
// lock (it would wait 10 s), and only what is true said and kept.
void ProductionEndToEnd::signalAtEveryStep() {
    QFETCH(QString, step);
    QFETCH(int, signal);
    QFETCH(QString, said);
    QFETCH(QString, out);
    QFETCH(int, moduleStation);
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    const QString reports = dir.filePath("reports");
    QVERIFY(writeFile(plan, planJson(step == "keeping" ? 20 : 3, step == "keeping" ? 100 : 0)));
    {
        QString error;
        QVERIFY2(production::TestRecord::open(record, &error), qPrintable(error));  // made before it is locked
    }
    SimProcess sim;
    // Answers that take a second leave time to lock the record before the station is taken.
    const QStringList simArgs = step == "search"  ? QStringList{"--drop", "1"}
                                : step == "station" ? QStringList{"--delay", "1000"}
                                                    : QStringList{};
    QVERIFY2(sim.start(simArgs + QStringList{"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("step-locker"));
    db.setDatabaseName(record);
    QVERIFY(db.open());
    QSqlQuery lock(db);
    QProcess tool;
    QString err;
    QVERIFY2(startUntil(tool, {"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", reports},
                        step == "keeping" ? QStringLiteral("采样 15/") : QStringLiteral("正在查找模块"), &err),
             qPrintable(err));
    const bool locked = step != "search";
    if (locked) QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    const QString waitFor = step == "search" ? QString() : step == "station" ? QStringLiteral("取站号…") : QStringLiteral("用时");
    if (!waitFor.isEmpty()) QVERIFY2(waitUntil(tool, waitFor, &err), qPrintable(err));
    if (step == "search") QTest::qWait(200);
    ::kill(static_cast<pid_t>(tool.processId()), signal);
    // Ended while the lock is still held: the tool did not wait the record's 10 s for it.
    const Run r = finishedRun(tool, err, 5000);
    if (locked) QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    lock = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("step-locker"));
    QVERIFY2(r.exitCode == 128 + signal, qPrintable(why(r)));
    QVERIFY2(r.err.contains(said), qPrintable(why(r)));
    if (out.isEmpty()) QVERIFY2(r.out.isEmpty(), qPrintable(why(r)));
    else QVERIFY2(r.out.startsWith(out), qPrintable(why(r)));
    QVERIFY(sim.stop());
    QCOMPARE(sim.registers().value(4), moduleStation);
    // Nothing kept that was not said to be, and no report half-written.
    QCOMPARE(rows(record, "modules"), 0);
    QVERIFY(QDir(reports).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The shared record's server stops between two modules: the second is refused before anything
// is sent ("记录…"), exit 1, and the module keeps its factory settings.
void ProductionEndToEnd::postgresStoppedBetweenModulesTouchesNothing() {
    PostgresServer server;
    QString problem;
    if (!server.start(&problem)) QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the test: ") + problem));
    const QString record = server.newDatabase();
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    QVERIFY(writeFile(plan, planJson(3, 0)));
    {
        SimProcess sim;
        QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
        const Run r = cli({"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", dir.filePath("r")});
        QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
        QVERIFY(sim.stop());
    }
    server.stop();
    SimProcess sim;
    QVERIFY2(sim.start({"--channels", channelValues().join(',')}), qPrintable(sim.output()));
    const Run r = cli({"test", "--plan", plan, "--port", sim.device(), "--record", record, "--report-dir", dir.filePath("r")});
    QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("记录")), qPrintable(why(r)));
    QVERIFY(r.out.isEmpty());
    for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QStringLiteral("tarveno-cli: ")), qPrintable(line));
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("requests"), 0);
    QCOMPARE(QDir(dir.filePath("r")).entryList({"*nostation*"}), QStringList{});
}

// A mistyped record given to history is named, exit 1, and nothing is made there.
void ProductionEndToEnd::historyNeverMakesARecord() {
    QTemporaryDir dir;
    const QString typo = dir.filePath("recrod/record.sqlite");
    const Run r = cli({"history", "--record", typo});
    QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("不存在")) && r.err.contains(typo), qPrintable(why(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("recrod")));
    // Its output unwritable: 9, said.
    QString error;
    QVERIFY2(production::TestRecord::open(dir.filePath("record.sqlite"), &error), qPrintable(error));
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(TARVENO_CLI_BIN), {"history", "--record", dir.filePath("record.sqlite")});
    const Run full = finishedRun(p);
    QVERIFY2(full.exitCode == 9 && full.err.contains(QStringLiteral("无法写入标准输出")), qPrintable(why(full)));
}

// A module already commissioned (station 2 / 19200) is found and read, then left as it is unless
// --retest says how to go on; what was done is said on the verdict line and kept in the record.
void ProductionEndToEnd::commissionedModuleRetestedOnlyWhenTold() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.sqlite");
    const QString reports = dir.filePath("reports");
    QVERIFY(writeFile(plan, planJson(5, 20)));
    const QStringList commissioned{"--station", "2", "--baud", "19200", "--channels", channelValues().join(',')};
    const QStringList test{"test", "--plan", plan, "--record", record, "--report-dir", reports, "--serial", "TV-0200"};
    {
        SimProcess sim;
        QVERIFY2(sim.start(commissioned), qPrintable(sim.output()));
        const Run r = cli(test + QStringList{"--port", sim.device()});
        QVERIFY2(r.exitCode == 11, qPrintable(why(r)));
        QCOMPARE(r.out, QStringLiteral("verdict=COMMISSIONED station= baud= old_station=2 old_baud=19200\n"));
        QVERIFY2(r.err.contains(QStringLiteral("它在站号 2、波特率 19200 应答")) && r.err.contains(QStringLiteral("模块未改动，未保存")) &&
                     r.err.contains(QStringLiteral("--retest keep（在原站号测试，不写入新地址）")) &&
                     r.err.contains(QStringLiteral("--retest renew（按新模块分配下一个站号）")),
                 qPrintable(why(r)));
        QVERIFY(sim.stop());
        QVERIFY(sim.count("requests") > 0);  // found and read, never written
        QCOMPARE(sim.registers().value(4), 2);
        QCOMPARE(sim.registers().value(5), 19200);
        QCOMPARE(rows(record, "modules"), 0);
        QCOMPARE(rows(record, "station_counter"), 0);
        QVERIFY(QDir(reports).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    struct Retest {
        const char* how;
        QString line;
        int stationAfter;
    };
    for (const Retest& retest :
         {Retest{"keep", QStringLiteral("verdict=PASS station=2 baud=19200 old_station=2 old_baud=19200 retest=keep serial=TV-0200\n"), 2},
          Retest{"renew", QStringLiteral("verdict=PASS station=10 baud=19200 old_station=2 old_baud=19200 retest=renew serial=TV-0200\n"), 10}}) {
        SimProcess sim;
        QVERIFY2(sim.start(commissioned), qPrintable(sim.output()));
        const Run r = cli(test + QStringList{"--port", sim.device(), "--retest", retest.how});
        QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
        QCOMPARE(r.out, retest.line);
        QVERIFY(sim.stop());
        QCOMPARE(sim.registers().value(4), retest.stationAfter);
        QCOMPARE(sim.registers().value(5), 19200);
    }
    // The record says which was which; the kept station took none from the counter.
    QCOMPARE(column(record, "SELECT retest || ',' || old_station || ',' || new_station || ',' || pass FROM modules ORDER BY id"),
             (QStringList{"keep,2,2,1", "renew,2,10,1"}));
    QCOMPARE(column(record, "SELECT next_station FROM station_counter"), QStringList{"11"});
    const Run history = cli({"history", "--record", record, "--format", "json"});
    QCOMPARE(history.exitCode, 0);
    const QStringList lines = history.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines[0].toUtf8()).object().value("retest").toString(), QStringLiteral("renew"));
    QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8()).object().value("retest").toString(), QStringLiteral("keep"));

    // A new module is given the next station whatever --retest says.
    SimProcess fresh;
    QVERIFY2(fresh.start({"--channels", channelValues().join(',')}), qPrintable(fresh.output()));
    const Run r = cli(test + QStringList{"--port", fresh.device(), "--retest", "keep"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QCOMPARE(r.out, QStringLiteral("verdict=PASS station=11 baud=19200 old_station=1 old_baud=9600 serial=TV-0200\n"));
    QVERIFY(fresh.stop());
    QCOMPARE(fresh.registers().value(4), 11);
}

QTEST_GUILESS_MAIN(ProductionEndToEnd)
#include "tst_production_e2e.moc"
