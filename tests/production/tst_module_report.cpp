// A module's report: both files only under their names after commit, nothing left behind
// without it, a PDF whose Chinese really prints, and user text escaped in the HTML.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "production/channel_judge.h"
#include "production/module_report.h"
#include "production/test_plan.h"

using production::ModuleReport;
using production::ModuleResult;

namespace {

ModuleResult sampleModule(bool pass) {
    ModuleResult m;
    m.started = QDateTime(QDate(2026, 12, 13), QTime(14, 35, 1, 250));
    m.finished = m.started.addSecs(3);
    m.operatorName = "<b>张三 & 李四</b>";
    m.planName = "出厂测试 \"A\"";
    m.port = "COM3";
    m.bench = "一号工位";
    m.oldStation = 1;
    m.oldBaud = 9600;
    m.newStation = 10;
    m.newBaud = 19200;
    m.plannedSamples = 3;
    m.intervalMs = 50;
    m.noiseLimit = 1.0;
    // The twelve channels of the default plan, each 10.0 × its number ± 0.5; channel 7 has no
    // reference and is noisy when the module fails.
    for (production::PlanChannel c : production::TestPlan::defaultChannels()) {
        const double centre = 10.0 * (c.reg + 1);
        if (c.reg != 6) {
            c.reference = centre;
            c.tolerance = 0.5;
        }
        const bool noisy = c.reg == 6 && !pass;
        m.channels.push_back(production::judgeChannel(
            c, {centre + 0.1, centre - 0.1, centre + (noisy ? 1.5 : 0.0)}, 1.0));
    }
    production::judgeModule(m);
    return m;
}

// Every entry, hidden ones and temporary files included.
QStringList everything(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

QString tool(const QString& name) {
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qWarning("%s is missing: scripts/deps.sh installs poppler-utils", qPrintable(name));
    return path;
}

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

}  // namespace

class TestModuleReport : public QObject {
    Q_OBJECT

private slots:
    void baseName_data();
    void baseName();
    void commitPutsBothInPlace();
    void uncommittedLeavesNothing();
    void twoBenchesInOneSecondKeepBoth();
    void neverOverwritesReport();
    void failsWhereNoFolderCanBe();
    void pdfShowsChineseAndVerdict_data();
    void pdfShowsChineseAndVerdict();
    void htmlEscapesUserText();
};

void TestModuleReport::baseName_data() {
    QTest::addColumn<int>("newStation");
    QTest::addColumn<int>("oldStation");
    QTest::addColumn<QString>("name");
    QTest::newRow("new station") << 10 << 1 << "20261213-143501-station10";
    // Its old station is another module's new one: that name is the other module's.
    QTest::newRow("none given: not the one found") << -1 << 3 << "20261213-143501-nostation";
    QTest::newRow("none at all") << -1 << -1 << "20261213-143501-nostation";
}

void TestModuleReport::baseName() {
    QFETCH(int, newStation);
    QFETCH(int, oldStation);
    QFETCH(QString, name);
    ModuleResult m = sampleModule(true);
    m.newStation = newStation;
    m.oldStation = oldStation;
    QCOMPARE(ModuleReport::baseName(m), name);
}

void TestModuleReport::commitPutsBothInPlace() {
    QTemporaryDir root;
    const QString dir = root.filePath("reports/line1");  // made when missing
    ModuleReport report;
    QVERIFY2(report.prepare(sampleModule(true), dir), qPrintable(report.error()));
    QCOMPARE(everything(dir), QStringList{});
    QVERIFY2(report.commit(), qPrintable(report.error()));
    QCOMPARE(report.pdfPath(), dir + "/20261213-143501-station10.pdf");
    QCOMPARE(report.htmlPath(), dir + "/20261213-143501-station10.html");
    QCOMPARE(everything(dir),
             (QStringList{"20261213-143501-station10.html", "20261213-143501-station10.pdf"}));
    // Readable by the others who share the folder, as the record beside them is.
    const auto everyoneReads = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    for (const QString& path : {report.pdfPath(), report.htmlPath()})
        QCOMPARE(QFile::permissions(path) & (everyoneReads | QFileDevice::WriteGroup | QFileDevice::WriteOther |
                                             QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                 everyoneReads);
    QFile pdf(report.pdfPath());
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.readAll().startsWith("%PDF-"));
    QFile html(report.htmlPath());
    QVERIFY(html.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(html.readAll()), ModuleReport::html(sampleModule(true)));
}

void TestModuleReport::uncommittedLeavesNothing() {
    QTemporaryDir root;
    {
        ModuleReport report;
        QVERIFY2(report.prepare(sampleModule(false), root.path()), qPrintable(report.error()));
    }
    QCOMPARE(everything(root.path()), QStringList{});
}

void TestModuleReport::neverOverwritesReport() {
    QTemporaryDir root;
    QFile earlier(root.filePath("20261213-143501-station10.pdf"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    ModuleReport report;
    QVERIFY(report.prepare(sampleModule(true), root.path()));
    QVERIFY(report.commit());
    QCOMPARE(report.pdfPath(), root.filePath("20261213-143501-station10-2.pdf"));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
}

// Two benches, one folder, one second: both render while neither name is taken, then both
// keep their module. Neither report replaces the other.
void TestModuleReport::twoBenchesInOneSecondKeepBoth() {
    QTemporaryDir root;
    for (const bool stationGiven : {true, false}) {
        ModuleResult module = sampleModule(false);
        if (!stationGiven) module.newStation = -1;
        ModuleReport first, second;
        QVERIFY2(first.prepare(module, root.path()), qPrintable(first.error()));
        module.bench = QStringLiteral("BENCH-2");
        QVERIFY2(second.prepare(module, root.path()), qPrintable(second.error()));
        QVERIFY2(first.commit(), qPrintable(first.error()));
        QVERIFY2(second.commit(), qPrintable(second.error()));
        QVERIFY(first.pdfPath() != second.pdfPath());
        QCOMPARE(QFileInfo(second.pdfPath()).completeBaseName(), QFileInfo(second.htmlPath()).completeBaseName());
        QFile html(second.htmlPath());
        QVERIFY(html.open(QIODevice::ReadOnly));
        QVERIFY(html.readAll().contains("BENCH-2"));
    }
    QCOMPARE(everything(root.path()).size(), 8);
}

// A file where the folder should be: an error in the tool's language, nothing written.
void TestModuleReport::failsWhereNoFolderCanBe() {
    QTemporaryDir root;
    QFile blocker(root.filePath("reports"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ModuleReport report;
    QVERIFY(!report.prepare(sampleModule(true), root.filePath("reports/line1")));
    QVERIFY2(report.error().startsWith("无法创建报告文件夹"), qPrintable(report.error()));
    QVERIFY(!report.commit());
    QCOMPARE(everything(root.path()), QStringList{"reports"});
}

void TestModuleReport::pdfShowsChineseAndVerdict_data() {
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("pass") << true << "合格 PASS";
    QTest::newRow("fail") << false << "不合格 FAIL";
}

void TestModuleReport::pdfShowsChineseAndVerdict() {
    QFETCH(bool, pass);
    QFETCH(QString, verdict);
    const QString pdftoppm = tool("pdftoppm"), pdftotext = tool("pdftotext");
    QVERIFY(!pdftoppm.isEmpty() && !pdftotext.isEmpty());
    QTemporaryDir root;
    ModuleReport report;
    QVERIFY(report.prepare(sampleModule(pass), root.path()));
    QVERIFY(report.commit());
    // The failing sample is the picture in the documentation: run with
    // TARVENO_REPORT_SAMPLE=/tmp/report.pdf, then
    // pdftoppm -png -r 72 -f 1 -l 1 -singlefile /tmp/report.pdf docs/production-report
    if (const QByteArray keep = qgetenv("TARVENO_REPORT_SAMPLE"); !keep.isEmpty() && !pass)
        QVERIFY(QFile::copy(report.pdfPath(), QString::fromLocal8Bit(keep)));

    const QString text =
        QString::fromUtf8(run(pdftotext, {"-enc", "UTF-8", report.pdfPath(), "-"}));
    // Qt maps a glyph back to the first character that has it, and Noto CJK shares glyphs
    // between some ideographs and their Kangxi radicals (一 and ⼀): compare as a search does.
    const QString searched = text.normalized(QString::NormalizationForm_KC);
    QVERIFY2(
        searched.contains("通道") && searched.contains("峰峰值") && searched.contains("一号工位"),
        qPrintable(text));
    // Digits beside letters are where a CJK font loses them.
    QVERIFY2(text.contains("COM3") && text.contains("2026-12-13T14:35:01.250"), qPrintable(text));
    QVERIFY2(text.contains(verdict), qPrintable(text));
    if (!pass) QVERIFY2(text.contains("通道7 波动 1.6 > 1.0"), qPrintable(text));

    const QString png = root.filePath("page");
    run(pdftoppm, {"-png", "-r", "50", "-f", "1", "-l", "1", "-singlefile", report.pdfPath(), png});
    const QImage page(png + ".png");
    QVERIFY(!page.isNull());
    // A4 at 50 dpi; some hundreds of dark pixels are the heading, table and verdict.
    QVERIFY2(std::abs(page.width() - 413) <= 2 && std::abs(page.height() - 585) <= 2,
             qPrintable(QString("%1x%2").arg(page.width()).arg(page.height())));
    int ink = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) ink += qGray(page.pixel(x, y)) < 160;
    QVERIFY2(ink > 2000, qPrintable(QString::number(ink)));
}

void TestModuleReport::htmlEscapesUserText() {
    const QString html = ModuleReport::html(sampleModule(false));
    QVERIFY(html.contains("&lt;b&gt;张三 &amp; 李四&lt;/b&gt;"));
    QVERIFY(!html.contains("<b>张三"));
    QVERIFY(html.contains("出厂测试 &quot;A&quot;"));
    QVERIFY(html.contains("2026-12-13T14:35:01.250"));
    QVERIFY(html.contains("不合格 FAIL"));
    QVERIFY(html.contains("通道7 波动 1.6 &gt; 1.0"));
    // The peak-to-peak column is judged against the plan's limit and sample count: both shown.
    QVERIFY2(html.contains("<th align=\"left\" width=\"25%\">波动上限（峰峰值）</th><td>1.0</td>"), qPrintable(html));
    QVERIFY(html.contains("<td>3 次，间隔 50 ms</td>"));
    for (const char* header :
         {"通道", "寄存器", "参考值", "允差", "平均", "最小", "最大", "峰峰值", "结论"})
        QVERIFY2(html.contains(QString("<th>%1</th>").arg(QString::fromUtf8(header))), header);
    // A new module has no retest row; a retested one says which, beside its old settings.
    QVERIFY(!html.contains("复测"));
    ModuleResult retested = sampleModule(true);
    retested.oldStation = 2;
    retested.oldBaud = 19200;
    retested.retest = production::Retest::Renew;
    QVERIFY2(ModuleReport::html(retested).contains(
                 "<th align=\"left\" width=\"25%\">复测</th><td>重新分配站号（原为站号 2、波特率 19200）</td>"),
             qPrintable(ModuleReport::html(retested)));
}

QTEST_MAIN(TestModuleReport)
#include "tst_module_report.moc"
