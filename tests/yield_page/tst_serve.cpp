// tarveno-cli serve as a supervisor's browser and other tools meet it: a real process on a
// loopback port, over a record the tool's own code wrote. The page and the JSON against the
// record, the escaping, refused paths and methods, a record that goes away and comes back
// (an SQLite file moved away, a PostgreSQL server stopped), and the record never written.
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "cli_run.h"
#include "postgres_server.h"
#include "serve_process.h"
#include "yield_fixture.h"

using fixture::Reply;
using fixture::request;

namespace {

// Hashes the whole file with SHA-256; a file that cannot be opened gives an empty array, which
// never equals a real 32-byte digest, so a vanished record fails the comparison in
// recordNeverWritten.
QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Sorted so that a QCOMPARE against a sorted literal list checks the exact set of keys, no more
// and no fewer, whatever order the object yields them in.
QStringList keys(const QJsonObject& o) {
    QStringList list = o.keys();
    list.sort();
    return list;
}

QString text(const Reply& r) { return QString::fromUtf8(r.body); }

// Status plus at most the first 400 characters of the body, for failure messages that stay
// readable when a whole page comes back.
QString shown(const Reply& r) {
    return QStringLiteral("status %1: %2").arg(r.status).arg(text(r).left(400));
}

// Asks until the answer has `status`, for a server that recovers on its own; the last answer.
Reply askUntil(quint16 port, const QByteArray& target, int status, int timeoutMs = 20000) {
    // The do-while always sends at least one request, even with a timeout of 0. With the default
    // 20000 ms and a 200 ms pause it makes at most about a hundred tries, fewer when requests are
    // slow. The last reply is returned whatever its status, so the caller must still check it.
    QElapsedTimer waited;
    waited.start();
    Reply reply;
    do {
        reply = request(port, target);
        if (reply.status == status) break;
        QTest::qWait(200);
    } while (waited.elapsed() < timeoutMs);
    return reply;
}

}  // namespace

// One serve process started in initTestCase serves every slot. Slots run in declaration order, so
// recordGoneThenBack must put the record back before later slots, and recordNeverWritten runs last
// to compare the file with its first hash.
class ServeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void helpNamesServe();
    void refusesBadListen_data();
    void refusesBadListen();
    void pageShowsTheDay();
    void pageEscapesTypedNames();
    void serialSearchShowsWholeHistory();
    void dayJsonMatchesRecord();
    void modulesJsonNewestFirst();
    void reportsServedByRecordNumber();
    void refusedPaths_data();
    void refusedPaths();
    void onlyGetAndHead_data();
    void onlyGetAndHead();
    void slowClientStopsNobody();
    void recordGoneThenBack();
    void postgresStoppedAndStarted();
    void listeningBeyondLoopbackIsSaid();
    void busyPortRefused();
    void recordNeverWritten();

private:
    // Empty object on a wrong status or content type, so later value() calls give null or 0 and
    // the comparisons fail after the warning. A top-level array comes back wrapped under "list",
    // so callers always get an object.
    QJsonObject getJson(const QByteArray& target, int status = 200);
    // Holds the SQLite record and the reports directory; both go away with the test case.
    QTemporaryDir m_dir;
    QString m_record, m_reports;
    // Taken right after the fixture writes the record and before serve starts, so any write by
    // serve shows up as a different hash.
    QByteArray m_recordHash;
    ServeProcess m_serve;
};

// Listening on port 0 lets the system choose a free port; ServeProcess reads the real one from the
// address serve prints.
void ServeTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_record = m_dir.filePath(QStringLiteral("record.db"));
    m_reports = m_dir.filePath(QStringLiteral("reports"));
    QString why;
    QVERIFY2(fixture::writeRecord(m_record, m_reports, &why), qPrintable(why));
    m_recordHash = fileHash(m_record);
    QVERIFY2(m_serve.start({QStringLiteral("--record"), m_record, QStringLiteral("--report-dir"),
                            m_reports, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                           &why),
             qPrintable(why));
}

// A stop by terminate must end with exit code 0, and the stderr collected over the whole run must
// hold the message saying the yield page has stopped.
void ServeTest::cleanupTestCase() {
    QCOMPARE(m_serve.stop(), 0);
    QVERIFY2(m_serve.err().contains(QStringLiteral("良率页面已停止")), qPrintable(m_serve.err()));
}

QJsonObject ServeTest::getJson(const QByteArray& target, int status) {
    const Reply reply = request(m_serve.port(), target);
    if (reply.status != status || reply.header("content-type") != "application/json") {
        qWarning() << target << shown(reply);
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    // A body that is not valid JSON parses to a null document, which is not an object and whose
    // array() is empty, so it shows up as an empty "list".
    return doc.isObject() ? doc.object() : QJsonObject{{QStringLiteral("list"), doc.array()}};
}

// Top-level help must list serve as an indented command, serve's own help must name each of its
// three options, and serve without --record must exit 1 with the message that --record is missing.
void ServeTest::helpNamesServe() {
    const Run help = cli({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains(QStringLiteral("  serve")));
    const Run serveHelp = cli({QStringLiteral("serve"), QStringLiteral("--help")});
    QCOMPARE(serveHelp.exitCode, 0);
    for (const char* option : {"--record", "--report-dir", "--listen"})
        QVERIFY2(serveHelp.out.contains(QLatin1String(option)), qPrintable(serveHelp.out));
    const Run noRecord = cli({QStringLiteral("serve")});
    QCOMPARE(noRecord.exitCode, 1);
    QVERIFY(noRecord.err.contains(QStringLiteral("缺少 --record")));
}

// Each row is a --listen value and a fragment stderr must hold: the first three fail the form
// check, the host name fails because only IP addresses are taken.
void ServeTest::refusesBadListen_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("said");
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << QStringLiteral("--listen 应写成");
    QTest::newRow("port too large")
        << QStringLiteral("127.0.0.1:70000") << QStringLiteral("--listen 应写成");
    QTest::newRow("IPv6 without brackets")
        << QStringLiteral("::1:8080") << QStringLiteral("--listen 应写成");
    QTest::newRow("a name, not an address")
        << QStringLiteral("example.invalid:8080") << QStringLiteral("不是 IP 地址");
}

// A separate, short-lived cli run, apart from the shared server; every row must exit 1.
void ServeTest::refusesBadListen() {
    QFETCH(QString, listen);
    QFETCH(QString, said);
    const Run run = cli({QStringLiteral("serve"), QStringLiteral("--record"), m_record,
                         QStringLiteral("--listen"), listen});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(said), qPrintable(why(run)));
}

// The fixture's day: 6 tested, 3 passed, 3 failed. 40.0% is not 3 of 6, so the page shows the
// first-pass yield, which dayJsonMatchesRecord reads as 0.4. The content security policy must name
// a script hash.
void ServeTest::pageShowsTheDay() {
    const Reply page = request(m_serve.port(), "/?date=2025-03-14");
    QCOMPARE(page.status, 200);
    QCOMPARE(page.header("content-type"), QByteArray("text/html; charset=utf-8"));
    QVERIFY(page.header("content-security-policy").contains("script-src 'sha256-"));
    const QString html = text(page);
    QVERIFY(html.contains(
        QStringLiteral("<div class=\"label\">已测</div><div class=\"value\">6</div>")));
    QVERIFY(html.contains(
        QStringLiteral("<div class=\"label\">合格</div><div class=\"value pass\">3</div>")));
    QVERIFY(html.contains(
        QStringLiteral("<div class=\"label\">不合格</div><div class=\"value fail\">3</div>")));
    QVERIFY(html.contains(QStringLiteral("<div class=\"value\">40.0%</div>")));
    QVERIFY(html.contains(QStringLiteral("<svg")));
    QVERIFY(html.contains(QStringLiteral("<title>08:00–09:00 已测 2，合格 1，不合格 1</title>")));
    QVERIFY(html.contains(QStringLiteral("<td class=\"reason\">超差</td><td class=\"n\">2</td>")));
    QVERIFY(html.contains(QStringLiteral("<td class=\"reason\">通道7</td><td class=\"n\">2</td>")));
    // The last modules, newest first, the cancelled one among them; links to the reports.
    QVERIFY(html.indexOf(QStringLiteral(">E5</a>")) < html.indexOf(QStringLiteral(">D4</a>")));
    QVERIFY(html.contains(QStringLiteral("<td class=\"cancelled\">已取消</td>")));
    QVERIFY(html.contains(QStringLiteral("<a href=\"/report/1.pdf\">PDF</a>")));
    // Today, unless a day is asked for: one module tested.
    const Reply today = request(m_serve.port(), "/");
    QCOMPARE(today.status, 200);
    QVERIFY(text(today).contains(
        QStringLiteral("<div class=\"label\">已测</div><div class=\"value\">1</div>")));
    QVERIFY(text(today).contains(QStringLiteral("（今天）")));
    // A day that is none is said, not guessed.
    const Reply bad = request(m_serve.port(), "/?date=2025-02-30");
    QCOMPARE(bad.status, 400);
    QVERIFY(text(bad).contains(QStringLiteral("日期“2025-02-30”无效")));
}

// The page's own script is the only "<script" allowed. Each typed value from the fixture must
// appear only in its HTML-escaped form, never raw.
void ServeTest::pageEscapesTypedNames() {
    const Reply page = request(m_serve.port(), "/?date=2025-03-14");
    const QString html = text(page);
    QCOMPARE(html.count(QStringLiteral("<script")), 1);
    for (const QString& typed :
         {fixture::kAngleSerial, fixture::kAmpSerial, fixture::kQuoteSerial,
          fixture::kQuoteOperator, fixture::kScriptOperator, fixture::kAngleBench}) {
        QVERIFY2(html.contains(typed.toHtmlEscaped()), qPrintable(typed));
        QVERIFY2(!html.contains(typed), qPrintable(typed));
    }
    // A query that tries to close the search box's value stays inside it.
    const Reply injected =
        request(m_serve.port(), "/?date=2025-03-14&serial=%22%3E%3Cscript%3Ealert(2)%3C/script%3E");
    QCOMPARE(injected.status, 200);
    QVERIFY(!text(injected).contains(QStringLiteral("<script>alert(2)")));
    QVERIFY(text(injected).contains(
        QStringLiteral("value=\"&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;\"")));
}

// B%262 decodes to the serial B&2, shown as B&amp;2. The page's day, 2020-01-01, holds nothing,
// yet both tests of that serial from 2025-03-14 are listed with their dates, newest first:
// 09:10:00 before 08:20:00.
void ServeTest::serialSearchShowsWholeHistory() {
    const Reply page = request(m_serve.port(), "/?date=2020-01-01&serial=B%262");
    QCOMPARE(page.status, 200);
    const QString html = text(page);
    QVERIFY2(html.contains(QStringLiteral("序列号 B&amp;2 的全部测试（2 次）")),
             qPrintable(html.left(3000)));
    // Its tests are listed with their day, whatever day the page shows.
    QVERIFY(html.contains(QStringLiteral("2025-03-14 09:10:00")));
    QVERIFY(html.contains(QStringLiteral("2025-03-14 08:20:00")));
    QVERIFY(html.indexOf(QStringLiteral("09:10:00")) < html.indexOf(QStringLiteral("08:20:00")));
    // A search for a form's "+": sent as %2B, found as typed.
    const Reply none = request(m_serve.port(), "/?serial=NO%2BSUCH");
    QVERIFY(text(none).contains(QStringLiteral("序列号 NO+SUCH 的全部测试（0 次）")));
    QVERIFY(text(none).contains(QStringLiteral("记录中没有这个序列号")));
}

// The exact key set guards against fields added or dropped without notice. by_hour always has 24
// entries, one per hour, and the first entry of by_reason and of by_operator is the one with the
// most.
void ServeTest::dayJsonMatchesRecord() {
    const QJsonObject day = getJson("/api/day?date=2025-03-14");
    QCOMPARE(keys(day), (QStringList{"by_bench", "by_channel", "by_hour", "by_operator",
                                     "by_reason", "date", "failed", "first_pass_yield",
                                     "first_passed", "first_tested", "passed", "tested"}));
    QCOMPARE(day.value(QStringLiteral("date")).toString(), QStringLiteral("2025-03-14"));
    QCOMPARE(day.value(QStringLiteral("tested")).toInt(), 6);
    QCOMPARE(day.value(QStringLiteral("passed")).toInt(), 3);
    QCOMPARE(day.value(QStringLiteral("failed")).toInt(), 3);
    QCOMPARE(day.value(QStringLiteral("first_pass_yield")).toDouble(), 0.4);
    QCOMPARE(day.value(QStringLiteral("by_hour")).toArray().size(), 24);
    const QJsonObject topReason =
        day.value(QStringLiteral("by_reason")).toArray().first().toObject();
    QCOMPARE(topReason.value(QStringLiteral("reason")).toString(), QStringLiteral("超差"));
    QCOMPARE(topReason.value(QStringLiteral("count")).toInt(), 2);
    const QJsonObject topOperator =
        day.value(QStringLiteral("by_operator")).toArray().first().toObject();
    QCOMPARE(topOperator.value(QStringLiteral("operator")).toString(), QStringLiteral("张三"));
    QCOMPARE(keys(topOperator), (QStringList{"failed", "first_pass_yield", "first_passed",
                                             "first_tested", "operator", "passed", "tested"}));
    const QJsonArray benches = day.value(QStringLiteral("by_bench")).toArray();
    QCOMPARE(benches.last().toObject().value(QStringLiteral("bench")).toString(),
             fixture::kAngleBench);
    // Today by default; a day with nothing tested has no yield.
    QCOMPARE(getJson("/api/day").value(QStringLiteral("tested")).toInt(), 1);
    // A day with nothing tested has no yield: null rather than 0, since 0 of 0 is no figure.
    QVERIFY(getJson("/api/day?date=2020-01-01").value(QStringLiteral("first_pass_yield")).isNull());
    // A date that is not a day comes back as 400 JSON whose error names the expected YYYY-MM-DD
    // form.
    QVERIFY(getJson("/api/day?date=yesterday", 400)
                .value(QStringLiteral("error"))
                .toString()
                .contains(QStringLiteral("YYYY-MM-DD")));
}

// /api/modules answers with a top-level array, read through getJson's "list". Serial B&2 has two
// tests, the newer passing and the older failing on channel 7.
void ServeTest::modulesJsonNewestFirst() {
    const QJsonArray retests =
        getJson("/api/modules?serial=B%262").value(QStringLiteral("list")).toArray();
    QCOMPARE(retests.size(), 2);
    const QJsonObject newest = retests.first().toObject();
    QCOMPARE(keys(newest),
             (QStringList{"baud", "bench", "cancelled", "day", "finished", "id", "measured",
                          "old_baud", "old_station", "operator", "plan", "port", "reason",
                          "report_html", "report_pdf", "serial", "started", "station", "verdict"}));
    QCOMPARE(newest.value(QStringLiteral("serial")).toString(), fixture::kAmpSerial);
    QCOMPARE(newest.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(retests.last().toObject().value(QStringLiteral("verdict")).toString(),
             QStringLiteral("FAIL"));
    QVERIFY(retests.last()
                .toObject()
                .value(QStringLiteral("reason"))
                .toString()
                .contains(QStringLiteral("通道7 超差 +3.2")));
    const QJsonArray day =
        getJson("/api/modules?date=2025-03-14").value(QStringLiteral("list")).toArray();
    // Seven modules against six tested on the page: the cancelled one is listed but not counted,
    // and it has no PDF report.
    QCOMPARE(day.size(), 7);
    QCOMPARE(day.first().toObject().value(QStringLiteral("serial")).toString(),
             QStringLiteral("E5"));
    QCOMPARE(day.at(1).toObject().value(QStringLiteral("verdict")).toString(),
             QStringLiteral("CANCELLED"));
    QVERIFY(day.at(1).toObject().value(QStringLiteral("report_pdf")).isNull());
    // Today's list, like today's page, has one module.
    QCOMPARE(getJson("/api/modules").value(QStringLiteral("list")).toArray().size(), 1);  // today
}

// Each finished module's links must serve a PDF and an HTML report of that module. A cancelled
// module has no link, and building /report/<id>.pdf from its id still gives 404. Six served is the
// seven modules minus the cancelled one.
void ServeTest::reportsServedByRecordNumber() {
    const QJsonArray day =
        getJson("/api/modules?date=2025-03-14").value(QStringLiteral("list")).toArray();
    int served = 0;
    for (const QJsonValue& value : day) {
        const QJsonObject module = value.toObject();
        const QString pdfLink = module.value(QStringLiteral("report_pdf")).toString();
        if (module.value(QStringLiteral("cancelled")).toBool()) {
            QVERIFY(pdfLink.isEmpty());
            const QByteArray cancelled =
                "/report/" + QByteArray::number(module.value(QStringLiteral("id")).toInt()) +
                ".pdf";
            QCOMPARE(request(m_serve.port(), cancelled).status, 404);
            continue;
        }
        const Reply pdf = request(m_serve.port(), pdfLink.toUtf8());
        QCOMPARE(pdf.status, 200);
        QCOMPARE(pdf.header("content-type"), QByteArray("application/pdf"));
        QVERIFY(pdf.body.startsWith("%PDF"));
        const Reply html = request(m_serve.port(),
                                   module.value(QStringLiteral("report_html")).toString().toUtf8());
        QCOMPARE(html.status, 200);
        QVERIFY(html.header("content-security-policy").startsWith("default-src 'none'"));
        // The report of this module: its start to the millisecond.
        QVERIFY(text(html).contains(module.value(QStringLiteral("started")).toString()));
        ++served;
    }
    QCOMPARE(served, 6);
    QCOMPARE(request(m_serve.port(), "/report/999999.pdf").status, 404);
}

// Every way of climbing out of the reports directory, encoded or not, and a report asked for by
// file name instead of record number, is refused as a bad request. The record's file is simply not
// found, like any unknown path.
void ServeTest::refusedPaths_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("dots") << QByteArray("/report/../../../../etc/passwd") << 400;
    QTest::newRow("encoded dots") << QByteArray("/report/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd")
                                  << 400;
    QTest::newRow("encoded dots, capitals")
        << QByteArray("/report/%2E%2E/%2E%2E/etc/passwd") << 400;
    QTest::newRow("encoded slashes") << QByteArray("/report/..%2f..%2f..%2fetc%2fpasswd") << 400;
    QTest::newRow("absolute path") << QByteArray("/report//etc/passwd") << 400;
    QTest::newRow("encoded absolute path") << QByteArray("/report/%2Fetc%2Fpasswd") << 400;
    QTest::newRow("backslashes") << QByteArray("/report/..%5c..%5cetc%5cpasswd") << 400;
    QTest::newRow("a report by its file name")
        << QByteArray("/report/20250314-080500-station10.pdf") << 400;
    QTest::newRow("a number, then more") << QByteArray("/report/1.pdf/../../etc/passwd") << 400;
    QTest::newRow("from the top") << QByteArray("/../../etc/passwd") << 400;
    QTest::newRow("the record itself") << QByteArray("/record.db") << 404;
}

// Whatever the status, the body must carry no password file line, no PDF and no SQLite file
// header.
void ServeTest::refusedPaths() {
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    const Reply reply = request(m_serve.port(), target);
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.body.contains("root:"));
    QVERIFY(!reply.body.startsWith("%PDF"));
    QVERIFY(!reply.body.contains("SQLite format"));
}

// Each method other than GET and HEAD, tried on the page, the JSON and a report.
void ServeTest::onlyGetAndHead_data() {
    QTest::addColumn<QByteArray>("method");
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND"})
        QTest::newRow(method) << QByteArray(method);
}

// Each refused method gets 405 with an Allow header naming GET and HEAD. HEAD gets the headers of
// the GET answer without its body, so the content length is that of the day's JSON, over 100
// bytes.
void ServeTest::onlyGetAndHead() {
    QFETCH(QByteArray, method);
    for (const QByteArray& target :
         {QByteArray("/"), QByteArray("/api/day"), QByteArray("/report/1.pdf")}) {
        const Reply reply = request(m_serve.port(), target, method);
        QCOMPARE(reply.status, 405);
        QCOMPARE(reply.header("allow"), QByteArray("GET, HEAD"));
    }
    const Reply head = request(m_serve.port(), "/api/day?date=2025-03-14", "HEAD");
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
    QVERIFY(head.header("content-length").toInt() > 100);
}

// The slow client stops halfway through the Host header; both other requests must still be
// answered meanwhile. After the rest is sent, the loop reads until the server closes the
// connection or 10 s pass, and the answer must begin with a 200 status line.
void ServeTest::slowClientStopsNobody() {
    // One client sends half a request and waits; another is answered meanwhile.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_serve.port());
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /api/day?date=2025-03-14 HTTP/1.1\r\nHo");
    QVERIFY(slow.waitForBytesWritten(5000));
    QElapsedTimer answered;
    answered.start();
    QCOMPARE(request(m_serve.port(), "/api/day?date=2025-03-14").status, 200);
    QCOMPARE(request(m_serve.port(), "/?date=2025-03-14").status, 200);
    // The slow one is answered too once its request is whole.
    slow.write("st: 127.0.0.1\r\n\r\n");
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    while (slow.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < 10000) {
        slow.waitForReadyRead(200);
        bytes += slow.readAll();
    }
    QVERIFY2(bytes.startsWith("HTTP/1.1 200 OK"), bytes.left(200).constData());
}

// With the file renamed away, the page answers 503 saying the record cannot be read and does not
// exist, with a Retry-After of 10 s. The JSON answers 503 too. The path must stay empty, and after
// the rename back the next request gets the full day without restarting serve.
void ServeTest::recordGoneThenBack() {
    const QString away = m_record + QStringLiteral(".away");
    QVERIFY(QFile::rename(m_record, away));
    const Reply page = request(m_serve.port(), "/?date=2025-03-14");
    QCOMPARE(page.status, 503);
    QVERIFY2(text(page).contains(QStringLiteral("记录无法读取")) &&
                 text(page).contains(QStringLiteral("不存在")),
             qPrintable(shown(page)));
    // The error page keeps the content element the page's refresh replaces, so a page already open
    // recovers by itself.
    QVERIFY(text(page).contains(
        QStringLiteral("<main id=\"content\">")));  // the refresh swaps it back later
    QCOMPARE(page.header("retry-after"), QByteArray("10"));
    QVERIFY(getJson("/api/day?date=2025-03-14", 503)
                .value(QStringLiteral("error"))
                .toString()
                .contains(QStringLiteral("不存在")));
    QVERIFY(!QFile::exists(m_record));  // read-only: nothing is made in its place
    QVERIFY(QFile::rename(away, m_record));
    const Reply back = request(m_serve.port(), "/?date=2025-03-14");
    QCOMPARE(back.status, 200);
    QVERIFY(text(back).contains(
        QStringLiteral("<div class=\"label\">已测</div><div class=\"value\">6</div>")));
}

// Skipped when no PostgreSQL server can be started. The same fixture is written into a fresh
// database with no reports directory, and its day JSON must equal the SQLite server's. Stopping
// the database gives 503 on the page and the JSON. After a restart, askUntil polls until serve
// answers 200 again with the same figures.
void ServeTest::postgresStoppedAndStarted() {
    PostgresServer server;
    QString why;
    if (!server.start(&why)) QSKIP(qPrintable(QStringLiteral("PostgreSQL: ") + why));
    const QString address = server.newDatabase();
    QVERIFY(!address.isEmpty());
    QVERIFY2(fixture::writeRecord(address, QString(), &why), qPrintable(why));
    ServeProcess serve;
    QVERIFY2(serve.start({QStringLiteral("--record"), address, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0")},
                         &why),
             qPrintable(why));
    // The same figures as the SQLite record of the same modules.
    const Reply fromPostgres = request(serve.port(), "/api/day?date=2025-03-14");
    QCOMPARE(fromPostgres.status, 200);
    QCOMPARE(QJsonDocument::fromJson(fromPostgres.body),
             QJsonDocument(getJson("/api/day?date=2025-03-14")));

    QString output;
    QVERIFY2(server.stopServer(&output), qPrintable(output));
    const Reply down = request(serve.port(), "/?date=2025-03-14");
    QCOMPARE(down.status, 503);
    QVERIFY2(text(down).contains(QStringLiteral("记录")), qPrintable(shown(down)));
    QCOMPARE(request(serve.port(), "/api/day?date=2025-03-14").status, 503);

    QVERIFY2(server.startServer(&output), qPrintable(output));
    const Reply up = askUntil(serve.port(), "/api/day?date=2025-03-14", 200);
    QCOMPARE(up.status, 200);
    QCOMPARE(QJsonDocument::fromJson(up.body), QJsonDocument::fromJson(fromPostgres.body));
    QCOMPARE(serve.stop(), 0);
}

void ServeTest::listeningBeyondLoopbackIsSaid() {
    QVERIFY2(!m_serve.err().contains(QStringLiteral("注意：在")), qPrintable(m_serve.err()));
    ServeProcess everywhere;
    QString why;
    QVERIFY2(everywhere.start({QStringLiteral("--record"), m_record, QStringLiteral("--listen"),
                               QStringLiteral("0.0.0.0:0")},
                              &why),
             qPrintable(why));
    QVERIFY2(everywhere.err().contains(QStringLiteral("注意：在 0.0.0.0 上监听")),
             qPrintable(everywhere.err()));
    QCOMPARE(everywhere.stop(), 0);
}

// The shared server already holds this port, so a second serve on it must fail with exit code 5,
// naming the address it could not listen on.
void ServeTest::busyPortRefused() {
    const Run run =
        cli({QStringLiteral("serve"), QStringLiteral("--record"), m_record,
             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_serve.port())});
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.err.contains(QStringLiteral("无法在 127.0.0.1:%1 上监听").arg(m_serve.port())),
             qPrintable(why(run)));
}

// Runs last: the record must hash as it did before serve started. The rename in recordGoneThenBack
// moves the file but leaves its bytes unchanged.
void ServeTest::recordNeverWritten() { QCOMPARE(fileHash(m_record), m_recordHash); }

QTEST_MAIN(ServeTest)
#include "tst_serve.moc"
