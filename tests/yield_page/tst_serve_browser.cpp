// The yield page in a real browser: headless Chromium opens what tarveno-cli serve serves from
// a record the test made, runs the page's own script (its refresh swaps the content twice in
// 25 s of the browser's time) and draws it at a bench screen's size and a phone's. Skipped where
// Chromium is not installed.
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "serve_process.h"
#include "yield_fixture.h"

namespace {

QString chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty()) return found;
    }
    return QString();
}

// Pixels within a few steps of `colour`.
int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
                std::abs(c.blue() - colour.blue()) < 8)
                ++count;
        }
    return count;
}

}  // namespace

class ServeBrowserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pageInTheBrowser();
    void screenshots_data();
    void screenshots();

private:
    // Runs Chromium headless on the page with `extra` arguments; its standard output.
    QByteArray browse(const QStringList& extra, const QString& url);
    QString m_chromium;
    QTemporaryDir m_dir;
    ServeProcess m_serve;
};

void ServeBrowserTest::initTestCase() {
    m_chromium = chromium();
    if (m_chromium.isEmpty()) QSKIP("Chromium is not installed (Debian's chromium package)");
    QVERIFY(m_dir.isValid());
    QString why;
    const QString record = m_dir.filePath(QStringLiteral("record.db"));
    QVERIFY2(fixture::writeRecord(record, m_dir.filePath(QStringLiteral("reports")), &why),
             qPrintable(why));
    QVERIFY2(m_serve.start({QStringLiteral("--record"), record, QStringLiteral("--report-dir"),
                            m_dir.filePath(QStringLiteral("reports")), QStringLiteral("--listen"),
                            QStringLiteral("127.0.0.1:0")},
                           &why),
             qPrintable(why));
}

QByteArray ServeBrowserTest::browse(const QStringList& extra, const QString& url) {
    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    browser.start(
        m_chromium,
        QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                    QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--user-data-dir=") + profile.path()} +
            extra + QStringList{url});
    if (!browser.waitForFinished(90000)) {
        browser.kill();
        browser.waitForFinished();
        qWarning() << "Chromium did not finish:" << browser.readAllStandardError().right(2000);
        return {};
    }
    const QByteArray err = browser.readAllStandardError();
    if (browser.exitCode() != 0) qWarning() << "Chromium:" << err.right(2000);
    return browser.readAllStandardOutput();
}

void ServeBrowserTest::pageInTheBrowser() {
    const QString url = QStringLiteral("http://127.0.0.1:%1/?date=2025-03-14").arg(m_serve.port());
    const QString dom = QString::fromUtf8(
        browse({QStringLiteral("--dump-dom"), QStringLiteral("--virtual-time-budget=25000")}, url));
    QVERIFY2(dom.contains(QStringLiteral("<title>生产良率 2025-03-14</title>")),
             qPrintable(dom.left(500)));
    // The figures of the record, as the browser built them.
    QVERIFY(dom.contains(
        QStringLiteral("<div class=\"label\">已测</div><div class=\"value\">6</div>")));
    QVERIFY(dom.contains(QStringLiteral("<div class=\"value\">40.0%</div>")));
    QVERIFY(dom.contains(QStringLiteral("<title>09:00–10:00 已测 2，合格 1，不合格 1</title>")));
    // Typed names stayed text: the page's script is the only one, the operator's is words.
    QCOMPARE(dom.count(QStringLiteral("<script")), 1);
    QVERIFY(dom.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    // The refresh ran under the page's policy and swapped the content twice, without an error.
    QVERIFY2(dom.contains(QStringLiteral("<span id=\"status\" data-refreshed=\"2\"></span>")),
             qPrintable(dom.mid(dom.indexOf(QStringLiteral("<header")), 1500)));
    QVERIFY(dom.contains(QStringLiteral("<a href=\"/report/1.pdf\">PDF</a>")));
}

void ServeBrowserTest::screenshots_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("bench screen 1280×800") << 1280 << 800;
    QTest::newRow("phone 390×844") << 390 << 844;
}

void ServeBrowserTest::screenshots() {
    QFETCH(int, width);
    QFETCH(int, height);
    const QString png = m_dir.filePath(QStringLiteral("page-%1.png").arg(width));
    browse({QStringLiteral("--screenshot=") + png,
            QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
            QStringLiteral("--hide-scrollbars")},
           QStringLiteral("http://127.0.0.1:%1/?date=2025-03-14").arg(m_serve.port()));
    const QImage image(png);
    QVERIFY2(!image.isNull(), qPrintable(png));
    QCOMPARE(image.size(), QSize(width, height));
    // The dark header, the passed count and the failed one were drawn.
    QVERIFY(pixelsOf(image, QColor(0x24, 0x29, 0x2f)) > width * 20);
    QVERIFY(pixelsOf(image, QColor(0x1a, 0x7f, 0x37)) > 50);
    QVERIFY(pixelsOf(image, QColor(0xc6, 0x28, 0x28)) > 50);
}

QTEST_MAIN(ServeBrowserTest)
#include "tst_serve_browser.moc"
