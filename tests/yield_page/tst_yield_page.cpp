// The yield page's parts: how failures are counted, what a path may ask for, the figures read
// from a real record (SQLite and a PostgreSQL server of the test's own) without writing it,
// the page's escaping and chart, and reports found by the record's names only.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "common/iso_time.h"
#include "postgres_server.h"
#include "yield_fixture.h"
#include "yield_page/day_figures.h"
#include "yield_page/page_html.h"
#include "yield_page/page_json.h"
#include "yield_page/page_routes.h"
#include "yield_page/record_reader.h"
#include "yield_page/report_folder.h"
#include "yield_page/yield_server.h"

using namespace yield_page;

namespace {

// Builds one expected by_operator or by_bench row under the given key. failed is derived as tested
// minus passed and first_pass_yield as a double ratio, so 张三's row (3, 1, 2, 0) gives failed 2 and
// yield 0. Every call here passes a firstTested of at least 1.
QJsonObject tally(const char* key, const QString& name, int tested, int passed, int firstTested,
                  int firstPassed) {
    return QJsonObject{{QLatin1String(key), name},
                       {QStringLiteral("tested"), tested},
                       {QStringLiteral("passed"), passed},
                       {QStringLiteral("failed"), tested - passed},
                       {QStringLiteral("first_tested"), firstTested},
                       {QStringLiteral("first_passed"), firstPassed},
                       {QStringLiteral("first_pass_yield"), double(firstPassed) / firstTested}};
}

// The fixture's day, counted by hand from its seven modules.
QJsonObject expectedDay() {
    // Hours 8 and 9 each hold one pass and one failure (8:05 and 8:20, 9:10 and 9:30). Hour 10
    // holds the failed step at 10:45, since the cancelled 10:50 module is not counted, and hour 11
    // the pass at 11:00. All 24 hours appear, empty ones as zeros.
    QJsonArray hours;
    for (int h = 0; h < 24; ++h) {
        const int tested = h == 8 || h == 9 ? 2 : h == 10 || h == 11 ? 1 : 0;
        const int passed = h == 8 || h == 9 || h == 11 ? 1 : 0;
        hours.append(QJsonObject{{QStringLiteral("hour"), h},
                                 {QStringLiteral("tested"), tested},
                                 {QStringLiteral("passed"), passed},
                                 {QStringLiteral("failed"), tested - passed}});
    }
    const auto count = [](const char* key, const QString& what, int n) {
        return QJsonObject{{QLatin1String(key), what}, {QStringLiteral("count"), n}};
    };
    // Six modules are counted and three passed. B&2's 9:10 retest is not a first attempt, so
    // first_tested is 5 and first_passed 2 (A<1> and E5), giving 0.4. 超差 comes from B&2's first
    // try and C'3". Arrays must match dayJson's order exactly, while QJsonDocument writes object
    // keys sorted anyway.
    return QJsonObject{
        {QStringLiteral("date"), QStringLiteral("2025-03-14")},
        {QStringLiteral("tested"), 6},
        {QStringLiteral("passed"), 3},
        {QStringLiteral("failed"), 3},
        {QStringLiteral("first_tested"), 5},
        {QStringLiteral("first_passed"), 2},
        {QStringLiteral("first_pass_yield"), 0.4},
        {QStringLiteral("by_reason"), QJsonArray{count("reason", QStringLiteral("超差"), 2),
                                                 count("reason", QStringLiteral("波动"), 1),
                                                 count("reason", fixture::kStepReason, 1)}},
        {QStringLiteral("by_channel"),
         QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("通道7")},
                                {QStringLiteral("reg"), 6},
                                {QStringLiteral("count"), 2}},
                    QJsonObject{{QStringLiteral("channel"), QStringLiteral("通道3")},
                                {QStringLiteral("reg"), 2},
                                {QStringLiteral("count"), 1}}}},
        {QStringLiteral("by_hour"), hours},
        {QStringLiteral("by_operator"),
         QJsonArray{tally("operator", QStringLiteral("张三"), 3, 1, 2, 0),
                    tally("operator", fixture::kQuoteOperator, 2, 2, 2, 2),
                    tally("operator", fixture::kScriptOperator, 1, 0, 1, 0)}},
        {QStringLiteral("by_bench"),
         QJsonArray{tally("bench", QStringLiteral("BENCH-1"), 3, 2, 3, 2),
                    tally("bench", QStringLiteral("BENCH-2"), 2, 1, 1, 0),
                    tally("bench", fixture::kAngleBench, 1, 0, 1, 0)}},
    };
}

// Returns an empty array when the file can't be opened, so a caller checks for non-empty before
// comparing two hashes.
QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Comparing indented text rather than objects makes a failing QCOMPARE report the two documents as
// readable text.
QString jsonText(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

}  // namespace

// QtTest runs initTestCase first, then the private slots in declaration order, feeding each
// data-driven slot one row at a time from its _data slot. All slots share the record written once
// at the start.
class YieldPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reasonKinds_data();
    void reasonKinds();
    void routes_data();
    void routes();
    void formValueReadsFormEncoding();
    void figuresFromSqliteRecordWithoutWritingIt();
    void figuresFromPostgres();
    void modulesNewestFirst();
    void pageEscapesTypedNames();
    void pageSaysWhenRecordIsUnavailable();
    void hourChartStacksPassedAndFailed();
    void reportFoundByRecordNames();
    void reportOutsideFolderRefused();
    void headAnswerHasNoBody();
    void recordGoneAndBack();

private:
    // Removed with its contents when the test object is destroyed, taking the record and reports
    // with it.
    QTemporaryDir m_dir;
    // Paths inside m_dir to the SQLite record and its report folder. They are set in initTestCase
    // and only read afterwards, though recordGoneAndBack briefly renames the record.
    QString m_record, m_reports;
};

// Writes the fixture's record and reports once. A failure here stops the run, since every later
// slot reads this record.
void YieldPageTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_record = m_dir.filePath(QStringLiteral("record.db"));
    m_reports = m_dir.filePath(QStringLiteral("reports"));
    QString why;
    QVERIFY2(fixture::writeRecord(m_record, m_reports, &why), qPrintable(why));
}

// Each row maps a failure reason to its kinds. Parts split on '；' give the word after the channel,
// and a kind found on several channels counts once. Text without a channel stays whole, and a null
// reason gets the placeholder.
void YieldPageTest::reasonKinds_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("kinds");
    QTest::newRow("one channel out of tolerance")
        << QStringLiteral("通道7 超差 +3.2") << QStringList{QStringLiteral("超差")};
    QTest::newRow("two kinds on two channels")
        << QStringLiteral("通道7 超差 +3.2；通道3 波动 1.6 > 1.0")
        << QStringList{QStringLiteral("超差"), QStringLiteral("波动")};
    QTest::newRow("two channels of one kind count once")
        << QStringLiteral("通道1 超差 +3.2；通道2 超差 -4.0")
        << QStringList{QStringLiteral("超差")};
    QTest::newRow("no samples") << QStringLiteral("通道12 无采样")
                                << QStringList{QStringLiteral("无采样")};
    QTest::newRow("a failed step stays whole")
        << QStringLiteral("读取模块参数失败：无应答")
        << QStringList{QStringLiteral("读取模块参数失败：无应答")};
    QTest::newRow("no reason given") << QString() << QStringList{QStringLiteral("（未注明原因）")};
}

void YieldPageTest::reasonKinds() {
    QFETCH(QString, reason);
    QFETCH(QStringList, kinds);
    QCOMPARE(yield_page::reasonKinds(reason), kinds);
}

// The kind is stored and compared as an int. moduleId and extension stay 0 and empty except on
// report routes, and error is set only for a date that doesn't parse.
void YieldPageTest::routes_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("moduleId");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("error");
    using K = Route::Kind;
    // Defaults let most rows give only a name, a target and a kind.
    const auto row = [](const char* name, const char* target, K kind, qint64 id = 0,
                        const char* ext = "", bool error = false) {
        QTest::newRow(name) << QString::fromUtf8(target) << int(kind) << id
                            << QString::fromLatin1(ext) << error;
    };
    row("page", "/", K::Page);
    row("page of a day", "/?date=2025-03-14", K::Page);
    // February 30 is no date, and 14.03.2025 is not ISO form. Both still route to the page but
    // carry an error.
    row("page with a date that is none", "/?date=2025-02-30", K::Page, 0, "", true);
    row("page with a date in another form", "/?date=14.03.2025", K::Page, 0, "", true);
    row("day JSON", "/api/day?date=2025-03-14", K::DayJson);
    row("modules JSON", "/api/modules?serial=A1", K::ModulesJson);
    // A report target is a numeric id plus an extension. Only pdf and html are accepted, and a
    // report's own file name is refused.
    row("pdf report", "/report/12.pdf", K::Report, 12, "pdf");
    row("html report", "/report/7.html", K::Report, 7, "html");
    row("report of another kind", "/report/12.exe", K::Refused);
    row("report by a file name", "/report/20250314-080500-station10.pdf", K::Refused);
    // Path climbing is refused whether dots, slashes or backslashes arrive literal or
    // percent-encoded. It is refused, not reported as not found.
    row("climbing with dots", "/report/../../etc/passwd", K::Refused);
    row("climbing with encoded dots", "/report/%2e%2e/%2e%2e/etc/passwd", K::Refused);
    row("climbing with encoded slashes", "/report/..%2f..%2fetc%2fpasswd", K::Refused);
    row("an absolute path", "/report//etc/passwd", K::Refused);
    row("a backslash", "/report/..%5c..%5cetc", K::Refused);
    row("climbing from the top", "/../etc/passwd", K::Refused);
    // Paths outside the known routes are NotFound, not Refused.
    row("anything else", "/etc/passwd", K::NotFound);
    row("a page that is not there", "/index.php", K::NotFound);
}

// Only whether route.error is empty is compared, not its wording.
void YieldPageTest::routes() {
    QFETCH(QString, target);
    QFETCH(int, kind);
    QFETCH(qint64, moduleId);
    QFETCH(QString, extension);
    QFETCH(bool, error);
    const Route route = routeFor(QUrl(target));
    QCOMPARE(int(route.kind), kind);
    QCOMPARE(route.moduleId, moduleId);
    QCOMPARE(route.extension, extension);
    QCOMPARE(!route.error.isEmpty(), error);
}

void YieldPageTest::formValueReadsFormEncoding() {
    // A browser's form sends a space as '+', and a '+' typed as %2B.
    const QUrl url(QStringLiteral("/?serial=SN+12%2B3%26%3C&date=2025-03-14"));
    // Decoding "SN+12%2B3%26%3C": '+' becomes a space, %2B a plus, %26 '&' and %3C '<', giving "SN
    // 12+3&<".
    QCOMPARE(formValue(url, QStringLiteral("serial")), QStringLiteral("SN 12+3&<"));
    QCOMPARE(formValue(url, QStringLiteral("date")), QStringLiteral("2025-03-14"));
    // An absent key yields a null QString.
    QCOMPARE(formValue(url, QStringLiteral("missing")), QString());
    // routeFor fills serialNumber by the same decoding, reading percent escapes as UTF-8 bytes.
    const Route route = routeFor(QUrl(QStringLiteral("/?serial=%E5%BA%8F%E5%8F%B7+1")));
    QCOMPARE(route.serialNumber, QStringLiteral("序号 1"));
}

// Checks that reading leaves the SQLite file byte for byte unchanged and leaves no non-empty -wal
// file beside it.
void YieldPageTest::figuresFromSqliteRecordWithoutWritingIt() {
    const QByteArray before = fileHash(m_record);
    QVERIFY(!before.isEmpty());
    {
        RecordReader reader(production::parseRecordAddress(m_record));
        QString why;
        const auto figures = reader.day(fixture::day(), &why);
        QVERIFY2(figures, qPrintable(why));
        // The fixture's day must give exactly expectedDay(), including the per-hour zeros and the
        // order of every array.
        QCOMPARE(jsonText(dayJson(*figures)), jsonText(expectedDay()));
        // A day with nothing tested has no first-pass yield.
        const auto empty = reader.day(QDate(2020, 1, 1), &why);
        QVERIFY2(empty, qPrintable(why));
        QCOMPARE(empty->total.tested, 0);
        QVERIFY(dayJson(*empty).value(QStringLiteral("first_pass_yield")).isNull());
    }
    QCOMPARE(fileHash(m_record), before);
    // An absent -wal file and an empty one both pass.
    QVERIFY(!QFile::exists(m_record + QStringLiteral("-wal")) ||
            QFileInfo(m_record + QStringLiteral("-wal")).size() == 0);
}

// Runs the same fixture against a PostgreSQL database made for this test, skipping the slot when
// no server starts. No reports are written because the report folder is empty. Matching
// expectedDay() here and in the SQLite slot shows both kinds of record give the same figures.
void YieldPageTest::figuresFromPostgres() {
    PostgresServer server;
    QString why;
    if (!server.start(&why)) QSKIP(qPrintable(QStringLiteral("PostgreSQL: ") + why));
    const QString address = server.newDatabase();
    QVERIFY(!address.isEmpty());
    QVERIFY2(fixture::writeRecord(address, QString(), &why), qPrintable(why));
    RecordReader reader(production::parseRecordAddress(address));
    const auto figures = reader.day(fixture::day(), &why);
    QVERIFY2(figures, qPrintable(why));
    QCOMPARE(jsonText(dayJson(*figures)), jsonText(expectedDay()));
    // B&2 searched by serial, with no date and no limit, gives its failed first try and its
    // retest.
    const auto rows = reader.modules({fixture::kAmpSerial, QDate()}, 0, &why);
    QVERIFY2(rows, qPrintable(why));
    QCOMPARE(rows->size(), size_t(2));
}

// Rows come newest first by start time. A limit of 0 lists every match, and 3 cuts the list to
// three.
void YieldPageTest::modulesNewestFirst() {
    RecordReader reader(production::parseRecordAddress(m_record));
    QString why;
    const auto retested = reader.modules({fixture::kAmpSerial, QDate()}, 0, &why);
    QVERIFY2(retested, qPrintable(why));
    QCOMPARE(retested->size(), size_t(2));
    QVERIFY(retested->at(0).pass);  // the retest at 09:10
    QVERIFY(!retested->at(1).pass);
    QVERIFY(retested->at(0).started > retested->at(1).started);

    // A null serial with a date lists that day's modules. Today's T1 is on another date and is
    // left out.
    const auto day = reader.modules({QString(), fixture::day()}, 0, &why);
    QVERIFY2(day, qPrintable(why));
    QCOMPARE(day->size(), size_t(7));  // the cancelled one is listed, not counted
    // E5 at 11:00 is the day's newest module, A<1> at 8:05 its oldest.
    QCOMPARE(day->front().serialNumber, QStringLiteral("E5"));
    QCOMPARE(day->back().serialNumber, fixture::kAngleSerial);
    const auto limited = reader.modules({QString(), fixture::day()}, 3, &why);
    QVERIFY2(limited, qPrintable(why));
    QCOMPARE(limited->size(), size_t(3));

    // With reports given, the JSON carries a PDF link built from the row's id. Without them, the
    // report fields are null.
    const QJsonObject json = moduleJson(day->front(), true);
    QCOMPARE(json.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(json.value(QStringLiteral("day")).toString(), QStringLiteral("2025-03-14"));
    QCOMPARE(json.value(QStringLiteral("report_pdf")).toString(),
             QStringLiteral("/report/%1.pdf").arg(day->front().id));
    QVERIFY(moduleJson(day->front(), false).value(QStringLiteral("report_html")).isNull());
}

// Builds the view as a page would: the day's figures, the latest modules with report links and
// kQuoteSerial's history without them. It then checks that every typed name lands escaped.
void YieldPageTest::pageEscapesTypedNames() {
    RecordReader reader(production::parseRecordAddress(m_record));
    QString why;
    PageView view;
    view.date = fixture::day();
    view.today = QDate::currentDate();
    view.serialNumber = fixture::kQuoteSerial;
    view.readAt = QDateTime::currentDateTime();
    view.reportsGiven = true;
    view.figures = *reader.day(view.date, &why);
    // kLastModules caps the list of latest modules.
    const auto last = reader.modules({QString(), view.date}, kLastModules, &why);
    const auto history = reader.modules({view.serialNumber, QDate()}, 0, &why);
    QVERIFY2(last && history, qPrintable(why));
    for (const auto& row : *last) view.lastModules.push_back({row, true});
    for (const auto& row : *history) view.serialHistory.push_back({row, false});
    const QString html = pageHtml(view);

    // The page's own script is the only one; every typed name is text.
    QCOMPARE(html.count(QStringLiteral("<script")), 1);
    QVERIFY(!html.contains(QStringLiteral("alert(1)</script>")));
    // Both checks are needed. The escaped form proves the name is shown, and the absence of the
    // raw form proves no copy slipped through unescaped, as "B&2" would beside "B&amp;2".
    for (const QString& typed :
         {fixture::kAngleSerial, fixture::kAmpSerial, fixture::kQuoteSerial,
          fixture::kQuoteOperator, fixture::kScriptOperator, fixture::kAngleBench}) {
        QVERIFY2(html.contains(typed.toHtmlEscaped()), qPrintable(typed));
        QVERIFY2(!html.contains(typed), qPrintable(typed));
    }
    // A serial number in a link is percent-encoded, in the search box an escaped value.
    QVERIFY(html.contains(QStringLiteral("serial=A%3C1%3E")));
    // In the double-quoted value attribute the apostrophe may stay while the double quote becomes
    // &quot;, as QString::toHtmlEscaped does.
    QVERIFY(html.contains(QStringLiteral("value=\"C'3&quot;\"")));
    // The history heading names the serial escaped and counts its single test.
    QVERIFY(html.contains(QStringLiteral("序列号 C'3&quot; 的全部测试（1 次）")));
    QVERIFY(html.contains(QStringLiteral("<a href=\"/report/1.pdf\">PDF</a>")));
    // Two first passes out of five first attempts.
    QVERIFY(html.contains(QStringLiteral("40.0%")));  // the day's first-pass yield

    // The script the page carries is the one its policy lets run.
    QVERIFY(html.contains(refreshScript()));
    // Only the hash-source prefix of the policy is checked here, not that the hash matches
    // refreshScript().
    QVERIFY(pageSecurityPolicy().contains("script-src 'sha256-"));
}

// With the record unreadable, the page shows the escaped reason and a note that figures come back
// on their own. It keeps the refresh script so it goes on retrying, and shows no tested count.
void YieldPageTest::pageSaysWhenRecordIsUnavailable() {
    PageView view;
    view.date = view.today = QDate::currentDate();
    view.readAt = QDateTime::currentDateTime();
    view.unavailable = QStringLiteral("记录无法读取：记录文件“/x/<y>.db”不存在");
    const QString html = pageHtml(view);
    QVERIFY(html.contains(QStringLiteral("记录文件“/x/&lt;y&gt;.db”不存在")));
    QVERIFY(html.contains(QStringLiteral("记录恢复后自动显示")));
    QVERIFY(html.contains(refreshScript()));  // it keeps asking
    QVERIFY(!html.contains(QStringLiteral("已测")));
}

void YieldPageTest::hourChartStacksPassedAndFailed() {
    std::vector<HourCount> hours(24);
    for (int h = 0; h < 24; ++h) hours[h].hour = h;
    // HourCount is filled as hour, tested, passed, so hour 8 has 40 tested and 30 passed, leaving
    // 10 failed. Hours 9 and 22 have no failures.
    hours[8] = {8, 40, 30};
    hours[9] = {9, 10, 10};
    hours[22] = {22, 5, 5};
    const QString svg = hourChartSvg(hours);
    QVERIFY(svg.startsWith(QStringLiteral("<svg")));
    // Hour 8: 30 passed under 10 failed; hours 9 and 22: passed only; two legend boxes.
    // Hours 8 to 17 at least, and the late one; not the empty night before.
    QVERIFY(svg.contains(QStringLiteral(">17</text></g>")));
    QVERIFY(svg.contains(QStringLiteral(">22</text></g>")));
    QVERIFY(!svg.contains(QStringLiteral(">7</text></g>")));
    // Green is three bars (hours 8, 9 and 22) plus its legend box. Red is hour 8's failed part
    // plus its legend box.
    QCOMPARE(svg.count(QStringLiteral("fill=\"#1a7f37\"")), 3 + 1);
    QCOMPARE(svg.count(QStringLiteral("fill=\"#c62828\"")), 1 + 1);
    QVERIFY(svg.contains(QStringLiteral("<title>08:00–09:00 已测 40，合格 30，不合格 10</title>")));
    // The scale reaches the busiest hour in steps of 10.
    QVERIFY(svg.contains(QStringLiteral(">40</text>")));
    QVERIFY(!svg.contains(QStringLiteral(">50</text>")));
    QVERIFY(!svg.contains(QStringLiteral("http://www.w3.org/1999/xlink")));
}

// writeRecord gave a report to every module of the day except the cancelled one. For each module,
// file() and hasReport() agree with that, the PDF is named by baseName, and other extensions are
// never returned.
void YieldPageTest::reportFoundByRecordNames() {
    RecordReader reader(production::parseRecordAddress(m_record));
    QString why;
    const auto rows = reader.modules({QString(), fixture::day()}, 0, &why);
    QVERIFY2(rows, qPrintable(why));
    const ReportFolder folder(m_reports);
    for (const auto& row : *rows) {
        const QString pdf = folder.file(row, QStringLiteral("pdf"));
        QCOMPARE(folder.hasReport(row), !row.cancelled);
        QCOMPARE(pdf.isEmpty(), row.cancelled);
        if (row.cancelled) continue;
        QCOMPARE(QFileInfo(pdf).fileName(), ReportFolder::baseName(row) + QStringLiteral(".pdf"));
        QVERIFY(folder.file(row, QStringLiteral("exe")).isEmpty());
    }

    // Two modules on one name (same second, same station, two benches): each gets its own.
    QTemporaryDir shared;
    const QDateTime second(fixture::day(), QTime(12, 0, 0));
    production::ModuleResult first =
        fixture::module(fixture::day(), QTime(12, 0), QStringLiteral("X1"), QStringLiteral("甲"),
                        QStringLiteral("BENCH-1"), 20, true);
    production::ModuleResult other = first;
    other.started = second.addMSecs(400);
    other.operatorName = QStringLiteral("乙");
    other.bench = QStringLiteral("BENCH-2");
    for (const auto* m : {&first, &other}) {
        production::ModuleReport report;
        QVERIFY(report.prepare(*m, shared.path()));
        QVERIFY(report.commit());
    }
    // The record keeps the start as isoLocalTime writes it; the report shows the same text.
    production::TestRecord::HistoryEntry a;
    a.id = 1;
    a.started = isoLocalTime(first.started);
    a.operatorName = QStringLiteral("甲");
    a.newStation = 20;
    production::TestRecord::HistoryEntry b = a;
    b.id = 2;
    b.started = isoLocalTime(other.started);
    b.operatorName = QStringLiteral("乙");
    const ReportFolder two(shared.path());
    QCOMPARE(QFileInfo(two.file(a, QStringLiteral("html"))).fileName(),
             QStringLiteral("20250314-120000-station20.html"));
    QCOMPARE(QFileInfo(two.file(b, QStringLiteral("html"))).fileName(),
             QStringLiteral("20250314-120000-station20-2.html"));
    QCOMPARE(QFileInfo(two.file(b, QStringLiteral("pdf"))).fileName(),
             QStringLiteral("20250314-120000-station20-2.pdf"));
}

// Uses a fresh folder and a file outside it; on Unix, QFile::link makes a symbolic link.
void YieldPageTest::reportOutsideFolderRefused() {
    // A report name in the folder that is a link to a file outside it is not served.
    QTemporaryDir folder, outside;
    QFile secret(outside.filePath(QStringLiteral("secret.pdf")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("%PDF secret");
    secret.close();
    production::TestRecord::HistoryEntry row;
    row.id = 5;
    // baseName takes the date and time digits from the start text and the station from newStation,
    // dropping milliseconds and offset. 2025-03-14T12:00:00.000+01:00 with station 3 gives
    // 20250314-120000-station3.
    row.started = QStringLiteral("2025-03-14T12:00:00.000+01:00");
    row.newStation = 3;
    const QString name = ReportFolder::baseName(row);
    QCOMPARE(name, QStringLiteral("20250314-120000-station3"));
    QVERIFY(QFile::link(secret.fileName(), folder.filePath(name + QStringLiteral(".pdf"))));
    QVERIFY(ReportFolder(folder.path()).file(row, QStringLiteral("pdf")).isEmpty());
    // The same file in the folder itself is served.
    QVERIFY(QFile::remove(folder.filePath(name + QStringLiteral(".pdf"))));
    QVERIFY(QFile::copy(secret.fileName(), folder.filePath(name + QStringLiteral(".pdf"))));
    // The served path is built on the folder's canonical path, so a temporary folder reached
    // through a symlink still compares equal.
    QCOMPARE(
        ReportFolder(folder.path()).file(row, QStringLiteral("pdf")),
        QDir(QFileInfo(folder.path()).canonicalFilePath()).filePath(name + QStringLiteral(".pdf")));
}

// Renders the same answer for GET and for HEAD. Both carry the 8-byte Content-Length of {"a":1}
// plus a newline, but only GET ends with the body.
void YieldPageTest::headAnswerHasNoBody() {
    const PageAnswer answer{
        200, QByteArrayLiteral("application/json"), QByteArrayLiteral("{\"a\":1}\n"), {}};
    const QByteArray get = httpBytes(answer, false);
    const QByteArray head = httpBytes(answer, true);
    QVERIFY(get.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(head.contains("Content-Length: 8\r\n"));
    QVERIFY(get.endsWith("\r\n\r\n{\"a\":1}\n"));
    QVERIFY(head.endsWith("\r\n\r\n"));
    // A 503 text answer tells clients to retry after 10 seconds.
    QVERIFY(httpBytes(textAnswer(503, QStringLiteral("x")), false).contains("Retry-After: 10\r\n"));
}

// One reader is used before, during and after the record is renamed away. It must recover on its
// own once the file is back, and must not make an empty one while the file is gone.
void YieldPageTest::recordGoneAndBack() {
    RecordReader reader(production::parseRecordAddress(m_record));
    QString why;
    QVERIFY2(reader.total(fixture::day(), &why), qPrintable(why));
    const QString away = m_record + QStringLiteral(".away");
    QVERIFY(QFile::rename(m_record, away));
    // While the file is missing, total() fails with a reason saying the file does not exist.
    QVERIFY(!reader.total(fixture::day(), &why));
    QVERIFY2(why.contains(QStringLiteral("不存在")), qPrintable(why));
    QVERIFY(!QFile::exists(m_record));  // read-only: nothing made in its place
    QVERIFY(QFile::rename(away, m_record));
    const auto back = reader.total(fixture::day(), &why);
    QVERIFY2(back, qPrintable(why));
    // Back in place, the day again counts six tested modules.
    QCOMPARE(back->tested, 6);
}

QTEST_MAIN(YieldPageTest)
#include "tst_yield_page.moc"
