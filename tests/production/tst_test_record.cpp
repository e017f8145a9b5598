// The record of every module: stations, modules kept whole or not at all, the day's summary and
// the CSV export, on an SQLite file and on a real PostgreSQL server started for the test.
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVersionNumber>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/iso_time.h"
#include "production/record_address.h"
#include "production/sql_test_record.h"
#include "postgres_server.h"
#include "production/test_record.h"

using namespace production;

namespace {

ChannelResult channel(int reg, bool pass, const QString& reason = QString()) {
    ChannelResult result;
    result.reg = reg;
    result.reference = 100.0 + reg;
    result.tolerance = 2.0;
    result.samples = 20;
    result.mean = 100.25 + reg;
    result.min = 99.8 + reg;
    result.max = 100.7 + reg;
    result.peakToPeak = 0.9;
    result.pass = pass;
    result.reason = reason;
    return result;
}

ModuleResult module(bool pass, const QDateTime& started, int channels = 12) {
    ModuleResult result;
    result.started = started;
    result.finished = started.addSecs(9);
    result.operatorName = QStringLiteral("李工");
    result.planName = QStringLiteral("出厂检验");
    result.port = QStringLiteral("COM3");
    result.bench = QStringLiteral("BENCH-1");
    result.oldStation = 1;
    result.oldBaud = 9600;
    result.newStation = 10;
    result.newBaud = 19200;
    result.measured = true;
    result.pass = pass;
    if (!pass) result.reason = QStringLiteral("通道1 超差 +3.2");
    for (int reg = 0; reg < 14 && int(result.channels.size()) < channels; ++reg) {
        if (reg == 4 || reg == 5) continue;
        result.channels.push_back(
            channel(reg, pass || reg != 0, pass || reg != 0 ? QString() : result.reason));
    }
    return result;
}

QDateTime today(int hour = 10) { return QDateTime(QDate::currentDate(), QTime(hour, 0)); }

bool readLine(QProcess& process, QByteArray* line, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    *line = process.readLine().trimmed();
    return true;
}

// A connection of the test's own, to look at the tables behind the record's back.
int rowCount(const QString& where, const QString& table) {
    const RecordAddress address = parseRecordAddress(where);
    const QString name = QStringLiteral("tst-peek");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(address.kind == RecordAddress::Kind::Postgres
                                                        ? QStringLiteral("QPSQL")
                                                        : QStringLiteral("QSQLITE"),
                                                    name);
        db.setDatabaseName(address.kind == RecordAddress::Kind::Postgres ? address.database
                                                                         : address.path);
        db.setHostName(address.host);
        db.setPort(address.port);
        db.setUserName(address.user);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) && query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// The child processes the tests start: the test binary again, with a mode as first argument.
int takeStationsChild(const QString& where, int count) {
    QString error;
    auto record = TestRecord::open(where, &error);
    if (!record) {
        std::cout << "error " << error.toStdString() << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);  // both benches start together
    for (int i = 0; i < count; ++i) {
        const std::optional<int> station = record->takeStation(1, &error);
        if (station)
            std::cout << *station << '\n';
        else
            std::cout << "error " << error.toStdString() << '\n';
    }
    std::cout.flush();
    return 0;
}

class StuckRecord : public SqlTestRecord {
protected:
    void moduleRowWritten() override {
        std::cout << "row-written" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
};

int holdModuleChild(const QString& where) {
    StuckRecord record;
    QString error;
    if (!record.open(parseRecordAddress(where), &error)) {
        std::cout << "error " << error.toStdString() << std::endl;
        return 1;
    }
    record.saveModule(module(true, today()), &error);
    std::cout << "not-killed" << std::endl;
    return 1;
}

// Another bench holding the record's write lock for a moment, as while it makes the tables.
int holdWriteChild(const QString& path, int milliseconds) {
    int result = 1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "writer");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            std::cout << "writing" << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            result = query.exec(QStringLiteral("COMMIT")) ? 0 : 1;
        } else {
            std::cout << "error " << query.lastError().text().toStdString() << std::endl;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    return result;
}

}  // namespace

class TestRecordTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void address_data();
    void address();
    void cannotOpen_data();
    void cannotOpen();
    void severalRecordsInOneProcess();
    void newRecordOpensWhileAnotherWritesIt();

    void stationsCountOnAcrossReopen_data() { backends(); }
    void stationsCountOnAcrossReopen();
    void stationsEndAt247_data() { backends(); }
    void stationsEndAt247();
    void saveAndSummary_data() { backends(); }
    void saveAndSummary();
    void exportCsv_data() { backends(); }
    void exportCsv();
    void failedSaveKeepsNothing_data() { backends(); }
    void failedSaveKeepsNothing();
    void killedMidModuleKeepsNothing_data() { backends(); }
    void killedMidModuleKeepsNothing();
    void racingBenchesGetDistinctStations_data() { backends(); }
    void racingBenchesGetDistinctStations();
    void historyNewestFirst_data() { backends(); }
    void historyNewestFirst();
    void versionOneRecordGainsSerialNumbers();
    void readingNeverMakesARecord_data();
    void readingNeverMakesARecord();
    void typedTextNeverBecomesAFormula_data() { backends(); }
    void typedTextNeverBecomesAFormula();
    // Last: the server's stop and restart end the test's own connections to it.
    void stoppedServerIsUnknownNotZero();
    void serverRestartedBetweenModules();

private:
    void backends() {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    // A new, empty record for the current row; empty when PostgreSQL is not available.
    QString newRecord() {
        QFETCH(QString, backend);
        if (backend == QLatin1String("postgresql"))
            return m_server ? m_server->newDatabase() : QString();
        return m_dir.filePath(QStringLiteral("record-%1/test.db").arg(++m_records));
    }
    std::unique_ptr<TestRecord> openRecord(const QString& where) {
        QString error;
        auto record = TestRecord::open(where, &error);
        if (!record) qWarning().noquote() << error;
        return record;
    }

    QTemporaryDir m_dir;
    int m_records = 0;
    std::unique_ptr<PostgresServer> m_server;
    QString m_noServer;
};

#define RECORD_OR_SKIP(where)          \
    const QString where = newRecord(); \
    if (where.isEmpty()) QSKIP(qPrintable(m_noServer));

void TestRecordTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    auto server = std::make_unique<PostgresServer>();
    QString why;
    if (server->start(&why))
        m_server = std::move(server);
    else
        m_noServer = QStringLiteral("PostgreSQL rows skipped: ") + why;
}

void TestRecordTest::cleanupTestCase() { m_server.reset(); }

void TestRecordTest::address_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options");
    const int sqlite = int(RecordAddress::Kind::Sqlite),
              postgres = int(RecordAddress::Kind::Postgres),
              invalid = int(RecordAddress::Kind::Invalid);
    QTest::newRow("sqlite file") << "records/line1.db" << sqlite << "records/line1.db"
                                 << "" << -1 << ""
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("windows path") << "C:\\记录\\line 1.db" << sqlite << "C:\\记录\\line 1.db"
                                  << "" << -1 << ""
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("full address") << "postgresql://bench:s%40cret@db.plant:6543/production"
                                  << postgres << ""
                                  << "db.plant" << 6543 << "bench"
                                  << "s@cret"
                                  << "production"
                                  << "";
    QTest::newRow("no port, no password")
        << "postgres://bench@10.0.0.5/production" << postgres << ""
        << "10.0.0.5" << -1 << "bench"
        << ""
        << "production"
        << "";
    QTest::newRow("socket folder as host")
        << "postgresql://bench@%2Frun%2Fpostgresql:5433/rec" << postgres << ""
        << "/run/postgresql" << 5433 << "bench"
        << ""
        << "rec"
        << "";
    QTest::newRow("socket folder in query")
        << "postgresql://bench@/rec?host=/tmp/pg&port=5999" << postgres << ""
        << "/tmp/pg" << 5999 << "bench"
        << ""
        << "rec"
        << "";
    QTest::newRow("ipv6 host") << "postgresql://bench@[::1]:5432/rec" << postgres << ""
                               << "::1" << 5432 << "bench"
                               << ""
                               << "rec"
                               << "";
    QTest::newRow("libpq setting kept")
        << "postgresql://bench@db/rec?sslmode=require" << postgres << ""
        << "db" << -1 << "bench"
        << ""
        << "rec"
        << "sslmode='require'";
    QTest::newRow("port not a number") << "postgresql://bench@db:54x/rec" << invalid << ""
                                       << "" << -1 << ""
                                       << ""
                                       << ""
                                       << "";
    QTest::newRow("port too large") << "postgresql://bench@db:70000/rec" << invalid << ""
                                    << "" << -1 << ""
                                    << ""
                                    << ""
                                    << "";
    QTest::newRow("no database") << "postgresql://bench@db:5432" << invalid << ""
                                 << "" << -1 << ""
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("other scheme") << "mysql://bench@db/rec" << invalid << ""
                                  << "" << -1 << ""
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("empty") << "  " << invalid << ""
                           << "" << -1 << ""
                           << ""
                           << ""
                           << "";
}

void TestRecordTest::address() {
    QFETCH(QString, where);
    QFETCH(int, kind);
    const RecordAddress address = parseRecordAddress(where);
    QCOMPARE(int(address.kind), kind);
    if (kind == int(RecordAddress::Kind::Invalid)) {
        QVERIFY2(address.error.startsWith(QStringLiteral("记录地址无效：")),
                 qPrintable(address.error));
        return;
    }
    QVERIFY(address.error.isEmpty());
    QTEST(address.path, "path");
    QTEST(address.host, "host");
    QTEST(address.port, "port");
    QTEST(address.user, "user");
    QTEST(address.password, "password");
    QTEST(address.database, "database");
    QTEST(address.options.join(QLatin1Char(';')), "options");
}

void TestRecordTest::cannotOpen_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a text file") << "text";
    QTest::newRow("folder cannot be made") << "under-file";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("made by a later version") << "later";
    QTest::newRow("no server on the socket") << "no-server";
    QTest::newRow("bad address") << "bad-address";
}

void TestRecordTest::cannotOpen() {
    QFETCH(QString, situation);
    QTemporaryDir dir;
    QString where = dir.filePath(QStringLiteral("record.db"));
    QByteArray before;
    if (situation == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(where));
    } else if (situation == QLatin1String("text") || situation == QLatin1String("under-file")) {
        QFile file(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        before = "station,baud\r\n1,9600\r\n";
        file.write(before);
        file.close();
        where = situation == QLatin1String("text") ? file.fileName()
                                                   : file.fileName() + QStringLiteral("/record.db");
    } else if (situation == QLatin1String("foreign") || situation == QLatin1String("later")) {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst-make"));
            db.setDatabaseName(where);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(situation == QLatin1String("foreign")
                                   ? QStringLiteral("CREATE TABLE parts (name TEXT)")
                                   : QStringLiteral("PRAGMA user_version = 99")));
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tst-make"));
        QFile file(where);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    } else if (situation == QLatin1String("no-server")) {
        where = QStringLiteral("postgresql://postgres@%1:5432/rec")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(dir.path())));
    } else {
        where = QStringLiteral("postgresql://postgres@db:port/rec");
    }

    QString error;
    const auto record = TestRecord::open(where, &error);
    QVERIFY(!record);
    QVERIFY2(error.startsWith(QStringLiteral("记录无法打开：")), qPrintable(error));
    QVERIFY2(error.size() > 8, qPrintable(error));
    if (!before.isEmpty() && situation != QLatin1String("under-file")) {
        QFile file(where);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);  // someone else's file is left as it was
    }
}

void TestRecordTest::severalRecordsInOneProcess() {
    const int connectionsBefore = QSqlDatabase::connectionNames().size();
    auto first = openRecord(m_dir.filePath(QStringLiteral("several/a.db")));
    auto second = openRecord(m_dir.filePath(QStringLiteral("several/b.db")));
    QVERIFY(first && second);
    QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore + 2);
    QString error;
    QCOMPARE(first->takeStation(5, &error), std::optional<int>(5));
    QCOMPARE(second->takeStation(20, &error), std::optional<int>(20));
    first.reset();
    QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore + 1);
    QCOMPARE(second->takeStation(5, &error), std::optional<int>(21));
    QVERIFY(second->saveModule(module(true, today()), &error));
    second.reset();
    QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore);
}

void TestRecordTest::stationsCountOnAcrossReopen() {
    RECORD_OR_SKIP(where);
    QString error;
    {
        auto record = openRecord(where);
        QVERIFY(record);
        QCOMPARE(record->peekStation(), std::nullopt);
        QCOMPARE(record->takeStation(10, &error), std::optional<int>(10));
        QCOMPARE(record->takeStation(10, &error), std::optional<int>(11));
        // Once the record counts, a plan's first station no longer moves it.
        QCOMPARE(record->takeStation(1, &error), std::optional<int>(12));
    }
    auto record = openRecord(where);
    QVERIFY(record);
    QCOMPARE(record->peekStation(), std::optional<int>(13));
    QCOMPARE(record->takeStation(100, &error), std::optional<int>(13));
    QCOMPARE(record->peekStation(), std::optional<int>(14));
}

void TestRecordTest::stationsEndAt247() {
    RECORD_OR_SKIP(where);
    auto record = openRecord(where);
    QVERIFY(record);
    QString error;
    // A first station outside 1–247 starts no counter.
    for (int first : {0, -3, 248}) {
        QCOMPARE(record->takeStation(first, &error), std::nullopt);
        QVERIFY2(!error.isEmpty(), qPrintable(QString::number(first)));
        QCOMPARE(record->peekStation(), std::nullopt);
    }
    QCOMPARE(record->takeStation(246, &error), std::optional<int>(246));
    QCOMPARE(record->takeStation(1, &error), std::optional<int>(247));
    QCOMPARE(record->peekStation(), std::nullopt);
    for (int attempt = 0; attempt < 2; ++attempt) {
        error.clear();
        QCOMPARE(record->takeStation(1, &error), std::nullopt);
        QVERIFY2(error.startsWith(QStringLiteral("站号已用完（247）")), qPrintable(error));
    }
    // The record still takes modules.
    QVERIFY2(record->saveModule(module(true, today()), &error), qPrintable(error));
}

void TestRecordTest::saveAndSummary() {
    RECORD_OR_SKIP(where);
    QString error;
    const QDate yesterday = QDate::currentDate().addDays(-1);
    {
        auto record = openRecord(where);
        QVERIFY(record);
        QCOMPARE(record->summary(QDate::currentDate())->total, 0);
        QVERIFY2(record->saveModule(module(true, today(8)), &error), qPrintable(error));
        QVERIFY2(record->saveModule(module(false, today(9)), &error), qPrintable(error));
        QVERIFY2(record->saveModule(module(true, today(10)), &error), qPrintable(error));
        QVERIFY2(record->saveModule(module(false, QDateTime(yesterday, QTime(23, 59))), &error),
                 qPrintable(error));
    }
    auto record = openRecord(where);
    QVERIFY(record);
    const TestRecord::Summary day = record->summary(QDate::currentDate()).value();
    QCOMPARE(day.total, 3);
    QCOMPARE(day.passed, 2);
    QCOMPARE(day.failed, 1);
    const TestRecord::Summary before = record->summary(yesterday).value();
    QCOMPARE(before.total, 1);
    QCOMPARE(before.passed, 0);
    QCOMPARE(before.failed, 1);
    QCOMPARE(record->summary(yesterday.addDays(-1))->total, 0);
    QCOMPARE(rowCount(where, QStringLiteral("channel_results")), 4 * 12);
}

void TestRecordTest::exportCsv() {
    RECORD_OR_SKIP(where);
    auto record = openRecord(where);
    QVERIFY(record);
    const QDateTime started(QDate(2026, 12, 13), QTime(14, 35, 1, 250));
    ModuleResult measured = module(false, started, 0);
    measured.operatorName = QStringLiteral("张三, \"小王\"");
    measured.reason = QStringLiteral("通道7 波动 1.6 > 1.0");
    measured.channels.push_back(channel(0, true));
    ChannelResult noisy = channel(6, false, measured.reason);
    noisy.reference.reset();
    noisy.tolerance = 0.0;
    noisy.mean = 5.5;
    noisy.min = 4.7;
    noisy.max = 6.3;
    noisy.peakToPeak = 1.6;
    measured.channels.push_back(noisy);
    // A channel that never answered: no values, kept with empty cells.
    ChannelResult silent = channel(7, false, QStringLiteral("通道8 无数据"));
    silent.samples = 0;
    silent.mean = silent.min = silent.max = silent.peakToPeak = std::nan("");
    measured.channels.push_back(silent);
    // A module that never reached its channels: the station could not be read.
    ModuleResult unreached = module(false, started.addSecs(60), 0);
    unreached.measured = false;
    unreached.oldStation = unreached.oldBaud = unreached.newStation = unreached.newBaud = -1;
    unreached.reason = QStringLiteral("读站号失败：无应答");
    measured.serialNumber = QStringLiteral("TV-0042");
    // Found commissioned at station 2 and given a new station.
    measured.oldStation = 2;
    measured.oldBaud = 19200;
    measured.retest = Retest::Renew;
    QString error;
    QVERIFY2(record->saveModule(measured, &error), qPrintable(error));
    QVERIFY2(record->saveModule(unreached, &error), qPrintable(error));

    const QString path = m_dir.filePath(QStringLiteral("export-%1/record.csv").arg(m_records++));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY2(record->exportCsv(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString t0 = isoLocalTime(started), t1 = isoLocalTime(started.addSecs(9));
    const QString t2 = isoLocalTime(started.addSecs(60)), t3 = isoLocalTime(started.addSecs(69));
    const QString expected =
        QStringLiteral(
            "记录号,开始时间,结束时间,工位,操作员,序列号,测试计划,端口,原站号,原波特率,新站号,新波特率,"
            "已测量,模块结果,模块原因,寄存器,参考值,允差,采样数,平均值,最小值,最大值,峰峰值,"
            "通道结果,通道原因,复测\r\n") +
        QStringLiteral(
            "1,%1,%2,BENCH-1,\"张三, \"\"小王\"\"\",TV-0042,出厂检验,COM3,2,19200,10,19200,是,不合格,"
            "通道7 波动 1.6 > 1.0,0,100,2,20,100.25,99.8,100.7,0.9,合格,,重新分配站号\r\n")
            .arg(t0, t1) +
        QStringLiteral(
            "1,%1,%2,BENCH-1,\"张三, \"\"小王\"\"\",TV-0042,出厂检验,COM3,2,19200,10,19200,是,不合格,"
            "通道7 波动 1.6 > 1.0,6,,0,20,5.5,4.7,6.3,1.6,不合格,通道7 波动 1.6 > 1.0,重新分配站号\r\n")
            .arg(t0, t1) +
        QStringLiteral(
            "1,%1,%2,BENCH-1,\"张三, \"\"小王\"\"\",TV-0042,出厂检验,COM3,2,19200,10,19200,是,不合格,"
            "通道7 波动 1.6 > 1.0,7,107,2,0,,,,,不合格,通道8 无数据,重新分配站号\r\n")
            .arg(t0, t1) +
        QStringLiteral(
            "2,%1,%2,BENCH-1,李工,,出厂检验,COM3,,,,,否,不合格,读站号失败：无应答,,,,,,,,,,,\r\n")
            .arg(t2, t3);
    const QString written = QString::fromUtf8(file.readAll().mid(3));
    QCOMPARE(written.split(QLatin1Char('\n')),
             expected.split(QLatin1Char('\n')));  // a line at a time shows where
    QCOMPARE(written, expected);
    file.seek(0);
    QCOMPARE(file.read(3), QByteArray("\xEF\xBB\xBF"));

    // A place that cannot be written leaves the old export as it was.
    QVERIFY(!record->exportCsv(m_dir.filePath(QStringLiteral("no-such-folder/x.csv")), &error));
    QVERIFY2(error.startsWith(QStringLiteral("导出失败：")), qPrintable(error));
}

void TestRecordTest::failedSaveKeepsNothing() {
    RECORD_OR_SKIP(where);
    auto record = openRecord(where);
    QVERIFY(record);
    ModuleResult broken = module(true, today());
    broken.channels[5].reg = 20;  // no such register: the database refuses the sixth channel row
    QString error;
    QVERIFY(!record->saveModule(broken, &error));
    QVERIFY2(error.startsWith(QStringLiteral("记录写入失败：")), qPrintable(error));
    QCOMPARE(record->summary(QDate::currentDate())->total, 0);
    QCOMPARE(rowCount(where, QStringLiteral("modules")), 0);
    QCOMPARE(rowCount(where, QStringLiteral("channel_results")), 0);
    // The failed transaction is gone: the next module and station go through.
    QVERIFY2(record->saveModule(module(true, today()), &error), qPrintable(error));
    QCOMPARE(record->takeStation(3, &error), std::optional<int>(3));
    QCOMPARE(record->summary(QDate::currentDate())->total, 1);
    QCOMPARE(rowCount(where, QStringLiteral("channel_results")), 12);
}

void TestRecordTest::killedMidModuleKeepsNothing() {
    RECORD_OR_SKIP(where);
    {
        auto record = openRecord(where);  // tables made before the child starts
        QVERIFY(record);
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-module"), where});
    QByteArray line;
    QVERIFY2(readLine(child, &line, 30000), child.readAllStandardError().constData());
    QCOMPARE(line, QByteArray("row-written"));
    child.kill();  // SIGKILL, inside the module's transaction
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    auto record = openRecord(where);
    QVERIFY(record);
    QCOMPARE(record->summary(QDate::currentDate())->total, 0);
    QCOMPARE(rowCount(where, QStringLiteral("modules")), 0);
    QString error;
    QVERIFY2(record->saveModule(module(false, today()), &error), qPrintable(error));
    QCOMPARE(record->summary(QDate::currentDate())->failed, 1);
}

void TestRecordTest::newRecordOpensWhileAnotherWritesIt() {
    const QString path = m_dir.filePath(QStringLiteral("write-while-opening/test.db"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--hold-write"), path, QStringLiteral("500")});
    QByteArray line;
    QVERIFY2(readLine(writer, &line, 30000), writer.readAllStandardError().constData());
    QCOMPARE(line, QByteArray("writing"));
    // The record waits for the other bench as for any other lock, instead of refusing at once.
    QString error;
    auto record = TestRecord::open(path, &error);
    QVERIFY2(record, qPrintable(error));
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(record->takeStation(1, &error), std::optional<int>(1));
}

void TestRecordTest::racingBenchesGetDistinctStations() {
    RECORD_OR_SKIP(where);
    constexpr int kEach = 50;
    QProcess benches[2];
    // Both start on a record nobody has opened yet, so they also race to create its tables.
    for (QProcess& bench : benches)
        bench.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--take-stations"), where, QString::number(kEach)});
    for (QProcess& bench : benches) {
        QByteArray line;
        QVERIFY2(readLine(bench, &line, 30000), bench.readAllStandardError().constData());
        QCOMPARE(line, QByteArray("ready"));
    }
    // QProcess writes when its pipe is served: hand both the word before waiting on either.
    for (QProcess& bench : benches) bench.write("go\n");
    for (QProcess& bench : benches) QVERIFY(bench.waitForBytesWritten(10000));
    std::multiset<int> stations;
    for (QProcess& bench : benches) {
        QVERIFY(bench.waitForFinished(120000));
        QCOMPARE(bench.exitCode(), 0);
        const QList<QByteArray> lines = bench.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), kEach);
        for (const QByteArray& line : lines) {
            bool ok = false;
            stations.insert(line.trimmed().toInt(&ok));
            QVERIFY2(ok, line.constData());
        }
    }
    std::set<int> expected;
    for (int station = 1; station <= 2 * kEach; ++station) expected.insert(station);
    QCOMPARE(std::set<int>(stations.begin(), stations.end()), expected);
    QCOMPARE(int(stations.size()), 2 * kEach);
    auto record = openRecord(where);
    QCOMPARE(record->peekStation(), std::optional<int>(2 * kEach + 1));
}

void TestRecordTest::readingNeverMakesARecord_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");  // empty: it opens
    QTest::newRow("a mistyped path") << "missing" << QStringLiteral("不存在");
    QTest::newRow("an empty file") << "empty-file" << QStringLiteral("中没有测试记录");
    QTest::newRow("a record") << "record" << QString();
    QTest::newRow("an empty database") << "empty-database" << QStringLiteral("中没有测试记录");
}

// The history and the export only read: what is not a record yet is named and left as it was.
void TestRecordTest::readingNeverMakesARecord() {
    QFETCH(QString, situation);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QString where = dir.filePath(QStringLiteral("typo/record.sqlite"));
    if (situation == QLatin1String("empty-file")) {
        where = dir.filePath(QStringLiteral("record.sqlite"));
        QFile file(where);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (situation == QLatin1String("record")) {
        where = dir.filePath(QStringLiteral("record.sqlite"));
        QVERIFY(openRecord(where));
    } else if (situation == QLatin1String("empty-database")) {
        if (!m_server) QSKIP(qPrintable(m_noServer));
        where = m_server->newDatabase();
    }
    QString said;
    const auto record = TestRecord::open(where, &said, TestRecord::Missing::Refuse);
    if (error.isEmpty()) {
        QVERIFY2(record, qPrintable(said));
        QVERIFY(record->history({}, &said).has_value());
        return;
    }
    QVERIFY(!record);
    QVERIFY2(said.startsWith(QStringLiteral("记录无法打开：")) && said.contains(error), qPrintable(said));
    if (situation == QLatin1String("missing")) QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("typo"))));
    if (situation == QLatin1String("empty-file")) QCOMPARE(QFileInfo(where).size(), 0);
    if (situation == QLatin1String("empty-database")) QCOMPARE(rowCount(where, QStringLiteral("modules")), -1);
}

// An operator, a serial number or a reason that begins like a formula is a text in the CSV.
void TestRecordTest::typedTextNeverBecomesAFormula() {
    RECORD_OR_SKIP(where);
    auto record = openRecord(where);
    QVERIFY(record);
    ModuleResult typed = module(false, today(), 0);
    typed.operatorName = QStringLiteral("=HYPERLINK(\"http://x\")");
    typed.serialNumber = QStringLiteral("+42");
    typed.bench = QStringLiteral("@SUM(A1)");
    typed.reason = QStringLiteral("-1+1");
    QString error;
    QVERIFY2(record->saveModule(typed, &error), qPrintable(error));
    const QString path = m_dir.filePath(QStringLiteral("formula-%1.csv").arg(m_records++));
    QVERIFY2(record->exportCsv(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n")).value(1);
    QVERIFY2(line.contains(QStringLiteral(",'@SUM(A1),\"'=HYPERLINK(\"\"http://x\"\")\",'+42,")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral(",'-1+1,")), qPrintable(line));
}

// The server stops while the record is open: every question says so, none answers zero, and
// Qt says nothing of its own on standard error.
void TestRecordTest::stoppedServerIsUnknownNotZero() {
    if (!m_server) QSKIP(qPrintable(m_noServer));
    PostgresServer& server = *m_server;
    const QString where = server.newDatabase();
    auto record = openRecord(where);
    QVERIFY(record);
    QString error;
    QVERIFY2(record->reachable(&error), qPrintable(error));
    QVERIFY2(record->saveModule(module(true, today()), &error), qPrintable(error));
    server.stop();
    static QStringList qtSaid;
    qtSaid.clear();
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        qtSaid << text;
    });
    const bool reachable = record->reachable(&error);
    const auto summary = record->summary(QDate::currentDate());
    QString takeError, historyError;
    const auto station = record->takeStation(5, &takeError);
    const auto history = record->history({}, &historyError);
    const bool saved = record->saveModule(module(true, today()), &historyError);
    qInstallMessageHandler(before);
    QVERIFY(!reachable);
    QVERIFY2(error.startsWith(QStringLiteral("记录不可用：")), qPrintable(error));
    QVERIFY(!summary);
    QCOMPARE(station, std::nullopt);
    QVERIFY2(takeError.startsWith(QStringLiteral("取站号失败：")), qPrintable(takeError));
    QVERIFY(!history);
    QVERIFY(!saved);
    QVERIFY2(qtSaid.isEmpty(), qPrintable(qtSaid.join('\n')));
    // Back again: the same record answers without being opened anew.
    QString output;
    QVERIFY2(server.startAgain(&output), qPrintable(output));
    QVERIFY2(record->reachable(&error), qPrintable(error));
    QCOMPARE(record->summary(QDate::currentDate())->passed, 1);
}

void TestRecordTest::serverRestartedBetweenModules() {
    if (!m_server) QSKIP(qPrintable(m_noServer));
    const QString where = m_server->newDatabase();
    auto record = openRecord(where);
    QVERIFY(record);
    QString error;
    QVERIFY2(record->saveModule(module(true, today()), &error), qPrintable(error));
    QString output;
    QVERIFY2(m_server->restart(&output), qPrintable(output));
    QVERIFY2(record->saveModule(module(true, today()), &error), qPrintable(error));
    QCOMPARE(record->takeStation(7, &error), std::optional<int>(7));
    QCOMPARE(record->summary(QDate::currentDate())->passed, 2);
}

void TestRecordTest::historyNewestFirst() {
    RECORD_OR_SKIP(where);
    auto record = openRecord(where);
    QVERIFY(record);
    QString error;
    const QDate yesterday = QDate::currentDate().addDays(-1);
    struct Kept {
        QString serial;
        QDateTime started;
        int station;
        bool pass, cancelled;
        Retest retest;
    };
    const QList<Kept> modules{{"SN-1", QDateTime(yesterday, QTime(9, 0)), 10, false, false, Retest::None},
                              {"SN-2", today(9), 11, true, false, Retest::None},
                              {"SN-1", today(11), 12, true, false, Retest::Renew},
                              {"", today(12), 13, false, true, Retest::None}};
    for (const Kept& k : modules) {
        ModuleResult m = module(k.pass, k.started);
        m.serialNumber = k.serial;
        m.newStation = k.station;
        m.cancelled = k.cancelled;
        m.retest = k.retest;
        if (k.cancelled) m.measured = false;
        QVERIFY2(record->saveModule(m, &error), qPrintable(error));
    }
    const auto stations = [&](const TestRecord::HistoryFilter& filter) {
        QList<int> list;
        const auto entries = record->history(filter, &error);
        if (entries)
            for (const auto& e : *entries) list << e.newStation;
        return list;
    };
    QCOMPARE(stations({}), (QList<int>{13, 12, 11, 10}));
    QCOMPARE(stations({QStringLiteral("SN-1"), {}, 0}), (QList<int>{12, 10}));
    QCOMPARE(stations({{}, QDate::currentDate(), 0}), (QList<int>{13, 12, 11}));
    QCOMPARE(stations({{}, {}, 11}), (QList<int>{11}));
    QCOMPARE(stations({QStringLiteral("SN-9"), {}, 0}), QList<int>{});
    const auto all = record->history({}, &error);
    QVERIFY(all && all->front().cancelled && !all->front().pass);
    QCOMPARE(all->back().serialNumber, QStringLiteral("SN-1"));
    QCOMPARE(all->back().operatorName, QStringLiteral("李工"));
    // A retest is told from a new module.
    QList<Retest> retests;
    for (const auto& e : *all) retests << e.retest;
    QCOMPARE(retests, (QList<Retest>{Retest::None, Retest::Renew, Retest::None, Retest::None}));
    // A cancelled module has no verdict: today counts the two others only.
    QCOMPARE(record->summary(QDate::currentDate())->total, 2);
}

// A record made before serial numbers: opened, it gains them, and its modules stay.
void TestRecordTest::versionOneRecordGainsSerialNumbers() {
    const QString where = m_dir.filePath(QStringLiteral("version-one/record.db"));
    QVERIFY(QDir().mkpath(QFileInfo(where).absolutePath()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst-v1"));
        db.setDatabaseName(where);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char* statement : {
                 "CREATE TABLE modules (id INTEGER PRIMARY KEY, started TEXT NOT NULL, finished TEXT NOT NULL, "
                 "day TEXT NOT NULL, bench TEXT NOT NULL, operator_name TEXT NOT NULL, plan_name TEXT NOT NULL, "
                 "port TEXT NOT NULL, old_station INTEGER, old_baud INTEGER, new_station INTEGER, new_baud INTEGER, "
                 "measured INTEGER NOT NULL CHECK (measured IN (0, 1)), pass INTEGER NOT NULL CHECK (pass IN (0, 1)), "
                 "reason TEXT NOT NULL)",
                 "CREATE TABLE channel_results (module_id BIGINT NOT NULL REFERENCES modules (id), reg INTEGER NOT NULL, "
                 "reference DOUBLE PRECISION, tolerance DOUBLE PRECISION, samples INTEGER NOT NULL, mean DOUBLE PRECISION, "
                 "min_value DOUBLE PRECISION, max_value DOUBLE PRECISION, peak_to_peak DOUBLE PRECISION, "
                 "pass INTEGER NOT NULL, reason TEXT NOT NULL, PRIMARY KEY (module_id, reg))",
                 "CREATE TABLE station_counter (id INTEGER PRIMARY KEY CHECK (id = 1), next_station INTEGER NOT NULL)",
                 "INSERT INTO modules VALUES (1, '2026-01-05T10:00:00', '2026-01-05T10:00:09', '2026-01-05', 'B', '李工', 'P', 'COM3', 1, 9600, 10, 19200, 1, 1, '')",
                 "INSERT INTO station_counter VALUES (1, 11)",
                 "PRAGMA user_version = 1"})
            QVERIFY2(q.exec(QString::fromUtf8(statement)), qPrintable(q.lastError().text()));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tst-v1"));
    auto record = openRecord(where);
    QVERIFY(record);
    QString error;
    ModuleResult m = module(true, today());
    m.serialNumber = QStringLiteral("SN-7");
    QCOMPARE(record->takeStation(10, &error), std::optional(11));
    m.newStation = 11;
    QVERIFY2(record->saveModule(m, &error), qPrintable(error));
    const auto all = record->history({}, &error);
    QVERIFY2(all && all->size() == 2, qPrintable(error));
    QCOMPARE(all->front().serialNumber, QStringLiteral("SN-7"));
    QCOMPARE(all->back().serialNumber, QString());
    QCOMPARE(all->back().newStation, 10);
    QCOMPARE(all->back().retest, Retest::None);  // the old rows were new modules
    record.reset();
    // Marked as this version: opened again, nothing is added twice.
    record = openRecord(where);
    QVERIFY(record);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 4 && arguments[1] == QLatin1String("--take-stations"))
        return takeStationsChild(arguments[2], arguments[3].toInt());
    if (arguments.size() >= 4 && arguments[1] == QLatin1String("--hold-write"))
        return holdWriteChild(arguments[2], arguments[3].toInt());
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("--hold-module"))
        return holdModuleChild(arguments[2]);
    TestRecordTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_test_record.moc"
