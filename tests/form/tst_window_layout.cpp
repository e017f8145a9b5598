// The windows on a small screen: a 1280 × 800 laptop at 150 % leaves the tool 853 × 533 of its
// own pixels. Every window and dialog opens within it with its controls in reach, the network
// dialog grows for its red reason instead of squashing its entries, and the group boxes' captions
// get room above them where Wine needs it.
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsItem>
#include <QGroupBox>
#include <QLabel>
#include <QLegend>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "common/screen_fit.h"
#include "production_window/production_window.h"
#include "production_window/questions.h"
#include "serial/network_texts.h"
#include "tool_harness.h"
#include "window/caption_room_style.h"
#include "window/network_port_dialog.h"

namespace {

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Shown as a technician would see it: placed and framed, and kept on the screen.
void showAndSettle(QWidget* window) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The first row of the picture with a dark pixel in it, -1 when none.
int firstInkRow(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() < 100) return y;
    return -1;
}

}  // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void screenIsTheSmallLaptop();
    void fittedSize_data();
    void fittedSize();
    void keptWithin_data();
    void keptWithin();
    void everyWindowOpensWithinTheScreen();
    void networkDialogGrowsForItsReason_data();
    void networkDialogGrowsForItsReason();
    void captionRoomMovesCaptionAndFrameDown();
};

void WindowLayoutTest::screenIsTheSmallLaptop() {
    // What the rest stands on: 1280 × 800 at 1.5.
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
    QCOMPARE(available().size(), QSize(853, 533));
}

void WindowLayoutTest::fittedSize_data() {
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QSize>("room");
    QTest::addColumn<QSize>("least");
    QTest::addColumn<QSize>("fitted");
    QTest::newRow("fits: as wanted")
        << QSize(640, 400) << QSize(837, 493) << QSize() << QSize(640, 400);
    QTest::newRow("bus window at 150 %")
        << QSize(1100, 320) << QSize(837, 493) << QSize(500, 200) << QSize(837, 320);
    QTest::newRow("chart at 150 %")
        << QSize(960, 560) << QSize(837, 493) << QSize() << QSize(837, 493);
    QTest::newRow("never below what its contents need")
        << QSize(900, 600) << QSize(837, 493) << QSize(870, 300) << QSize(870, 493);
}

void WindowLayoutTest::fittedSize() {
    QFETCH(QSize, wanted);
    QFETCH(QSize, room);
    QFETCH(QSize, least);
    QFETCH(QSize, fitted);
    QCOMPARE(screen_fit::fitted(wanted, room, least), fitted);
}

void WindowLayoutTest::keptWithin_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QPoint>("placed");
    const QRect screen(0, 0, 853, 533);
    QTest::newRow("inside: stays") << QRect(100, 50, 400, 300) << QPoint(100, 50);
    QTest::newRow("off the right: moved left") << QRect(300, 40, 700, 300) << QPoint(153, 40);
    QTest::newRow("off the bottom: moved up") << QRect(10, 400, 300, 300) << QPoint(10, 233);
    QTest::newRow("off the top left: moved in") << QRect(-20, -5, 300, 300) << QPoint(0, 0);
    QTest::newRow("wider than the screen: its left edge on it")
        << QRect(40, 0, 900, 300) << QPoint(0, 0);
}

void WindowLayoutTest::keptWithin() {
    QFETCH(QRect, frame);
    QFETCH(QPoint, placed);
    QCOMPARE(screen_fit::keptWithin(QRect(0, 0, 853, 533), frame), placed);
}

void WindowLayoutTest::everyWindowOpensWithinTheScreen() {
    ToolHarness tool;
    // As the program opens its main window: the designed form, kept whole.
    const QSize form = tool.window->size();
    screen_fit::openWithin(tool.window.get(), form, form);
    tool.window->move(60, 200);  // where a window system might have put it
    showAndSettle(tool.window.get());
    QCOMPARE(tool.window->size(), form);
    QVERIFY2(available().contains(tool.window->frameGeometry()),
             qPrintable(QStringLiteral("%1 %2")
                            .arg(tool.window->frameGeometry().x())
                            .arg(tool.window->frameGeometry().y())));

    auto& strip = tool.window->lineViews().strip();
    strip.findChild<QToolButton*>(QStringLiteral("busButton"))->click();
    strip.findChild<QToolButton*>(QStringLiteral("chartButton"))->click();
    strip.findChild<QToolButton*>(QStringLiteral("trafficButton"))->click();
    BusWindow* bus = tool.window->lineViews().busWindow();
    ChartWindow& chart = tool.window->lineViews().chartWindow();
    TrafficWindow& traffic = tool.window->lineViews().trafficWindow();
    // As the program opens the production test.
    FakeSerial productionLine(tool.clock);
    QtQuestions questions;
    ProductionWindow production(productionLine, tool.clock, questions, [] {});
    screen_fit::openWithin(&production, production.size());
    NetworkPortDialog dialog([](const NetworkEndpoint&) { return QString(); }, tool.window.get());

    for (QWidget* window :
         std::initializer_list<QWidget*>{bus, &chart, &traffic, &production, &dialog}) {
        showAndSettle(window);
        QVERIFY2(available().contains(window->frameGeometry()),
                 qPrintable(window->windowTitle() + QStringLiteral(": %1,%2 %3×%4")
                                                        .arg(window->frameGeometry().x())
                                                        .arg(window->frameGeometry().y())
                                                        .arg(window->frameGeometry().width())
                                                        .arg(window->frameGeometry().height())));
    }
    // In reach: the bus window's 设为当前模块 inside it; the chart's fourteen legend entries on it.
    QVERIFY(bus->rect().contains(
        QRect(bus->chooseButton()->mapTo(bus, QPoint()), bus->chooseButton()->size())));
    QChartView* view = chart.findChild<QChartView*>();
    ChannelSample sample;  // with a station, so the chart has its title too
    sample.station = 1;
    sample.count = 14;
    chart.addSample(sample);
    QCoreApplication::processEvents();
    QLegend* legend = chart.chart()->legend();
    QVERIFY(QRectF(view->rect()).contains(legend->geometry()));
    // Every entry drawn inside the legend: none cut off at its foot.
    const QRectF legendArea = legend->sceneBoundingRect().adjusted(-0.5, -0.5, 0.5, 0.5);
    std::function<void(QGraphicsItem*)> inside = [&](QGraphicsItem* item) {
        for (QGraphicsItem* child : item->childItems()) {
            if (!child->isVisible()) continue;
            QVERIFY2(legendArea.contains(child->sceneBoundingRect()),
                     qPrintable(QStringLiteral("entry at %1..%2, legend to %3")
                                    .arg(child->sceneBoundingRect().top())
                                    .arg(child->sceneBoundingRect().bottom())
                                    .arg(legendArea.bottom())));
            inside(child);
        }
    };
    inside(legend);
}

void WindowLayoutTest::networkDialogGrowsForItsReason_data() {
    QTest::addColumn<bool>("gateway");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("device server, no port") << false << "10.0.0.20"
                                            << "";
    QTest::newRow("device server, port out of range") << false << "10.0.0.20"
                                                      << "70000";
    QTest::newRow("gateway, bad host") << true << "10.0.0 .30"
                                       << "";
}

void WindowLayoutTest::networkDialogGrowsForItsReason() {
    QFETCH(bool, gateway);
    QFETCH(QString, host);
    QFETCH(QString, port);
    NetworkPortDialog dialog([](const NetworkEndpoint&) { return QString(); });
    dialog.kindList()->setCurrentIndex(gateway ? 1 : 0);
    showAndSettle(&dialog);
    const int entryHeight = dialog.hostEntry()->height();
    dialog.hostEntry()->setText(host);
    dialog.portEntry()->setText(port);
    dialog.tryAccept();
    QVERIFY(!dialog.problem().isEmpty());
    QCoreApplication::processEvents();
    // The entries keep their height; the reason has the lines it needs, whole.
    QCOMPARE(dialog.hostEntry()->height(), entryHeight);
    QCOMPARE(dialog.portEntry()->height(), entryHeight);
    auto* reason = dialog.findChild<QLabel*>(QStringLiteral("problem"));
    QCOMPARE(reason->text(), dialog.problem());
    QVERIFY2(reason->height() >= reason->heightForWidth(reason->width()),
             qPrintable(QStringLiteral("%1 < %2")
                            .arg(reason->height())
                            .arg(reason->heightForWidth(reason->width()))));
    QVERIFY(dialog.findChild<QDialogButtonBox*>()->geometry().top() >= reason->geometry().bottom());
    QVERIFY(available().contains(dialog.frameGeometry()));
}

void WindowLayoutTest::captionRoomMovesCaptionAndFrameDown() {
    // Where the tool runs here (not under Wine) the boxes keep the style they are drawn with.
    ToolHarness tool;
    QVERIFY(!dynamic_cast<CaptionRoomStyle*>(tool.ui().Frame7->style()));
    QCOMPARE(CaptionRoomStyle::dropFor(16, false), 0);
    QCOMPARE(CaptionRoomStyle::dropFor(16, true), 4);
    QCOMPARE(CaptionRoomStyle::dropFor(13, true), 4);

    // Under Wine: a channel box as laid out, drawn by the Windows style with and without room.
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    QVERIFY(windows);
    CaptionRoomStyle room(4, QStyleFactory::create(QStringLiteral("Windows")));
    QWidget host;
    auto* plain = new QGroupBox(QStringLiteral("第一通道"), &host);
    auto* roomy = new QGroupBox(QStringLiteral("第一通道"), &host);
    plain->setGeometry(8, 8, 113, 49);
    roomy->setGeometry(8, 72, 113, 49);
    plain->setStyle(windows.get());
    roomy->setStyle(&room);
    auto* value = new QLineEdit(roomy);
    value->setGeometry(16, 16, 57, 25);
    showAndSettle(&host);
    QStyleOptionGroupBox option;
    option.initFrom(roomy);
    option.text = roomy->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const auto rectOf = [&](QStyle* style, QStyle::SubControl sub) {
        return style->subControlRect(QStyle::CC_GroupBox, &option, sub, roomy);
    };
    QCOMPARE(rectOf(&room, QStyle::SC_GroupBoxLabel),
             rectOf(windows.get(), QStyle::SC_GroupBoxLabel).translated(0, 4));
    QCOMPARE(rectOf(&room, QStyle::SC_GroupBoxFrame).top(),
             rectOf(windows.get(), QStyle::SC_GroupBoxFrame).top() + 4);
    // The frame line still runs above the value box, which keeps its place.
    QVERIFY(rectOf(&room, QStyle::SC_GroupBoxFrame).top() < value->geometry().top());
    QCOMPARE(value->geometry(), QRect(16, 16, 57, 25));
    // Drawn: the caption's first dark row lies 4 pixels (6 on this screen) lower.
    const int plainTop = firstInkRow(plain->grab().toImage());
    const int roomyTop = firstInkRow(roomy->grab().toImage());
    QVERIFY(plainTop >= 0);
    QCOMPARE(roomyTop - plainTop, 6);
}

int main(int argc, char* argv[]) {
    // The offscreen screen as the small laptop, before the application is made.
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("screen.json")));
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write(
        R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"dpr":1}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    WindowLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_layout.moc"
