// Serial ports as a technician meets them: a port that is missing, not permitted or busy, on
// every path that opens one; an adapter plugged in after start-up; a pulled adapter put back.
#include "fake_module.h"
#include "scheduling/port_manager.h"
#include "tool_harness.h"

#include <QtTest>

namespace {

using Failure = SerialControl::OpenFailure;

// Expected texts for a failing COM3, whose fake device is /dev/fake3. The data rows compare whole
// message lists against them, so any change in wording fails every row that uses them.
const QString kNoDevice = QStringLiteral("串口不存在：/dev/fake3");
const QString kNoPermission = QStringLiteral(
    "没有权限打开 /dev/fake3：请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录");
const QString kBusy = QStringLiteral("串口 /dev/fake3 正被其他程序占用");

// COM3 was there at start-up and fails from now on, for `failure`.
void failFromNow(FakeSerial& serial, Failure failure) {
    // A missing device is modelled by taking the port out of the fake's present set. The other
    // failures keep the port present but make the fake refuse it with that failure.
    if (failure == Failure::NoDevice)
        serial.present.erase(3);
    else
        serial.refusing[3] = failure;
}

// Clicking the port list is what the re-scan checks below count through serial.rescans, so this
// helper acts as the user dropping the list down.
void pressPortList(ToolHarness& tool) {
    QTest::mouseClick(tool.ui().Combo1, Qt::LeftButton);
    // The list drops down on the press; close it again for the next step.
    tool.ui().Combo1->hidePopup();
}

}  // namespace

// Registering the enum lets it serve as a QTest data column through addColumn and QFETCH.
Q_DECLARE_METATYPE(SerialControl::OpenFailure)

class PortTroublesTest : public QObject {
    Q_OBJECT
private slots:
    // Each *_data slot fills a table, and QtTest runs the slot of the same name once per row.
    void failureSaysWhyOnce_data();
    void failureSaysWhyOnce();
    void lateAdapterAppearsWhenListDropsDown();
    void readAfterRescanGoesToListedPort_data();
    void readAfterRescanGoesToListedPort();
    void noRescanWhileOpen();
    void pulledAdapterIsTakenBack();
    void choiceWhileLineLostIsWhatReconnectUses_data();
    void choiceWhileLineLostIsWhatReconnectUses();
    void refusedPortsAreNamedOnce();
    void userNotInDialoutIsToldWhy();
    void lostLineIsForgottenWhenAnotherPortOpens();
    void portLostDuringSearchIsSkipped();
};

void PortTroublesTest::failureSaysWhyOnce_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Each failure is paired with the full text its open, read and poll paths must show.
    const QList<std::pair<Failure, QString>> causes{
        {Failure::NoDevice, kNoDevice}, {Failure::NoPermission, kNoPermission}, {Failure::Busy, kBusy}};
    const QStringList names{"no device", "no permission", "busy"};
    // Short reasons that the search message puts after each port it could not open, indexed in
    // step with causes.
    const QStringList kReasons{"设备不存在", "没有权限", "正被其他程序占用"};
    // Four rows per cause (open, read, poll, search), so three causes give twelve rows.
    for (int i = 0; i < causes.size(); ++i) {
        const auto& [failure, reason] = causes[i];
        QTest::addRow("%s: Open", qPrintable(names[i])) << failure << "open" << reason;
        QTest::addRow("%s: Read", qPrintable(names[i])) << failure << "read" << reason;
        // The automatic-reading path shows the same reason plus a suffix saying that automatic
        // reading stopped.
        QTest::addRow("%s: automatic reading", qPrintable(names[i]))
            << failure << "poll" << reason + "，自动读取已停止！";
        // The search passes the port over, and names it after saying it found nothing.
        QString searched = "未找到模块！\n以下串口无法打开：\nCOM3 = /dev/fake3：" + kReasons[i];
        // Only the permission failure adds the dialout remedy line to the search message, so the
        // other two search rows end at the reason.
        if (failure == Failure::NoPermission)
            searched += "\n请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录";
        QTest::addRow("%s: search", qPrintable(names[i])) << failure << "search" << searched;
    }
}

void PortTroublesTest::failureSaysWhyOnce() {
    QFETCH(Failure, failure);
    QFETCH(QString, path);
    QFETCH(QString, message);
    ToolHarness tool;
    auto& ui = tool.ui();
    // The read and poll paths need a port that was opened and closed once, so that Read is usable.
    // Open and search start from the start-up state instead.
    if (path != "open" && path != "search") {
        tool.openPort();
        tool.click(ui.Command4);  // closed again; Read stays usable
    }
    // The failure is set only after that first open, so it hits only the path under test.
    failFromNow(tool.serial, failure);
    if (path == "open") tool.click(ui.Command3);
    if (path == "read") tool.click(ui.Command2);
    if (path == "poll") {
        // The checkbox is disabled while the port is closed, as startupState and
        // closeStopsEverything assert, so it is enabled by hand before being ticked.
        ui.Check1->setEnabled(true);
        ui.Check1->setChecked(true);
    }
    if (path == "search") tool.click(ui.Command6);
    // Five seconds of fake time would let any repeated attempt show a second message, which the
    // one-item compare below rejects.
    tool.advance(5000);
    QCOMPARE(tool.messages.texts(), QStringList{message});
    if (path == "open") QCOMPARE(tool.messages.shown.first().title, QStringLiteral("提示信息"));
    // Every path must end with the port closed, nothing sent, no request pending, automatic
    // reading off and Open usable again.
    QVERIFY(!tool.serial.portOpen());
    QVERIFY(tool.serial.sent.isEmpty());
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(!ui.Check1->isChecked());
    QVERIFY(ui.Command3->isEnabled());
}

void PortTroublesTest::lateAdapterAppearsWhenListDropsDown() {
    // Only COM3 is present at start-up, so the list holds one entry.
    ToolHarness tool({3});
    auto& list = *tool.ui().Combo1;
    QCOMPARE(list.count(), 1);
    // A port added to the fake after start-up stays unlisted until a re-scan.
    tool.serial.present.insert(5);
    pressPortList(tool);
    QCOMPARE(tool.serial.rescans, 1);
    QCOMPARE(list.itemText(0), QStringLiteral("COM3"));
    QCOMPARE(list.itemText(1), QStringLiteral("COM5"));
    // The rebuild keeps the text that was shown even though a new entry was added.
    QCOMPARE(list.currentText(), QStringLiteral("COM3"));  // the text shown stays
    // PortTable holds a port's own number while that port is present, and 0 otherwise. After this
    // re-scan COM5 maps to 5.
    QCOMPARE(tool.state().PortTable[5], 5);
    QVERIFY(list.toolTip().contains("COM5 = /dev/fake5"));
    // COM3 pulled: gone from the list, and the list shows what is there.
    tool.serial.present.erase(3);
    pressPortList(tool);
    QCOMPARE(list.count(), 1);
    // With the shown port gone, the list's current text moves to the entry that remains.
    QCOMPARE(list.currentText(), QStringLiteral("COM5"));
    QCOMPARE(tool.state().PortTable[3], 0);
    QVERIFY(!tool.serial.portOpen());
}

void PortTroublesTest::readAfterRescanGoesToListedPort_data() {
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<QString>("chosen");
    // The rows check that a chosen entry survives the rebuild by its text, including COM16, which
    // sorts before COM3 as a string but after it as a number.
    QTest::newRow("COM3 chosen below COM5") << QList<int>{3, 5} << "COM3";
    QTest::newRow("COM3 chosen, COM16 there too") << QList<int>{3, 16} << "COM3";
    QTest::newRow("COM16 chosen") << QList<int>{3, 16} << "COM16";
}

void PortTroublesTest::readAfterRescanGoesToListedPort() {
    QFETCH(QList<int>, present);
    QFETCH(QString, chosen);
    ToolHarness tool(std::set<int>(present.begin(), present.end()));
    auto& ui = tool.ui();
    tool.openPort();
    tool.click(ui.Command4);  // closed again; Read stays usable
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to act as the
    // user's choice.
    ui.Combo1->setCurrentIndex(ui.Combo1->findText(chosen));
    emit ui.Combo1->activated(ui.Combo1->currentIndex());
    pressPortList(tool);
    QCOMPARE(ui.Combo1->currentText(), chosen);
    tool.click(ui.Command2);
    QVERIFY(tool.messages.shown.isEmpty());
    QCOMPARE(tool.serial.sent.size(), 1);
    // portNumberOf turns the chosen text into its number, for example "COM16" into 16. Both the
    // frame sent and the fake's current port must carry that number.
    QCOMPARE(tool.serial.sent[0].port, PortManager::portNumberOf(chosen));
    QCOMPARE(tool.serial.commPort(), PortManager::portNumberOf(chosen));
}

// No re-scan may run while a port is open or while a search runs. The counter must still be zero
// after both presses.
void PortTroublesTest::noRescanWhileOpen() {
    ToolHarness tool({3});
    tool.openPort();
    pressPortList(tool);
    QCOMPARE(tool.serial.rescans, 0);
    tool.click(tool.ui().Command4);
    // The search is still running when the list is pressed on the next line.
    tool.click(tool.ui().Command6);  // nor while a search runs
    pressPortList(tool);
    QCOMPARE(tool.serial.rescans, 0);
}

void PortTroublesTest::pulledAdapterIsTakenBack() {
    ToolHarness tool;
    FakeModule module;
    // The attached module answers the polls. Its baud and the list's baud are both set to 19200,
    // so the polls succeed before and after the loss.
    module.attach(tool.serial);
    auto& watch = *tool.window->timers().LineWatch;
    QVERIFY(!watch.isActive());  // nothing runs while no line was lost
    module.baud = "19200";
    tool.ui().Combo2->setEditText("19200");
    tool.openPort();
    // A recording runs: the pulled cable must not end it.
    auto& views = tool.window->lineViews();
    QTemporaryDir dir;
    // The path prompt is replaced so the recording goes to a temporary file without asking.
    views.setAskRecordPath([&](const QString&) { return dir.filePath("run.csv"); });
    views.toggleRecording();
    tool.ui().Check1->setChecked(true);
    tool.advance(500);
    tool.serial.unplug();
    QCOMPARE(tool.messages.texts(), QStringList{"串口连接已断开，自动读取已停止！"});
    QVERIFY(watch.isActive());
    // Three seconds with the device still absent must not reopen anything.
    tool.advance(3000);
    QVERIFY(!tool.serial.portOpen());
    const int sentBefore = tool.serial.sent.size();
    tool.serial.present.insert(3);  // put back
    // Within 600 ms of the device coming back, the watcher reopens the line with the settings it
    // had.
    tool.advance(600);
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("已重新连接"));
    QVERIFY(tool.ui().Check1->isChecked());
    QVERIFY(tool.ui().Command4->isEnabled());
    tool.advance(1000);
    // More than three polls within one second show that automatic reading resumed, not merely that
    // the port reopened.
    QVERIFY(tool.serial.sent.size() > sentBefore + 3);  // polling goes on
    QCOMPARE(tool.messages.texts().size(), 1);          // no box for the return
    // The box about the loss, left open, closed itself when the line came back.
    QVERIFY(tool.messages.openTexts().isEmpty());
    QVERIFY(!watch.isActive());
    QVERIFY(views.recorder().isRecording());
    QCOMPARE(views.recorder().lines(), 2 + 5);  // two polls before the loss, five after the return
}

void PortTroublesTest::choiceWhileLineLostIsWhatReconnectUses_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("baud");
    // Each choice is either "<list> <index>" or "drop". Index 2 of the baud list is 19200 (4800,
    // 9600, 19200, …), and index 1 of the port list is COM4.
    QTest::newRow("19200 in the baud list") << "baud 2" << 3 << "19200";
    QTest::newRow("COM4 in the port list") << "port 1" << 4 << "9600";
    QTest::newRow("port list dropped down") << "drop" << 3 << "9600";
}

void PortTroublesTest::choiceWhileLineLostIsWhatReconnectUses() {
    QFETCH(QString, choice);
    QFETCH(int, port);
    QFETCH(QString, baud);
    // COM3 and COM4 are present. COM3 is chosen and opened, then lost while polling.
    ToolHarness tool({3, 4});
    auto& ui = tool.ui();
    ui.Combo1->setCurrentIndex(0);
    emit ui.Combo1->activated(0);
    tool.openPort();
    QCOMPARE(tool.serial.commPort(), 3);
    ui.Check1->setChecked(true);
    tool.advance(500);
    tool.serial.unplug();
    if (choice == "drop") {
        pressPortList(tool);
    } else {
        QComboBox* list = choice.startsWith("baud") ? ui.Combo2 : ui.Combo1;
        // section(' ', 1) takes the text after the first space, so "baud 2" gives index 2.
        const int index = choice.section(' ', 1).toInt();
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    // COM3 comes back in every row. The row that chose COM4 must still reconnect on COM4, so the
    // reconnect follows the latest choice rather than the lost port.
    tool.serial.present.insert(3);  // put back
    tool.advance(600);
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.serial.commPort(), port);
    QCOMPARE(tool.serial.settings(), baud + ",n,8,1");
    // The lists show the line that runs.
    QCOMPARE(ui.Combo1->currentText(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(ui.Combo2->currentText(), baud);
    QVERIFY(ui.Check1->isChecked());
    tool.advance(500);
    // The next poll after the return must go out on the reconnected port with its settings.
    QCOMPARE(tool.serial.sent.last().port, port);
    QCOMPARE(tool.serial.sent.last().settings, baud + ",n,8,1");
}

void PortTroublesTest::refusedPortsAreNamedOnce() {
    // Four ports are present. COM5 refuses for permission and COM7 is busy, so only COM3 and COM9
    // can be listed.
    ToolHarness tool({3, 5, 7, 9}, {{5, Failure::NoPermission}, {7, Failure::Busy}});
    auto& list = *tool.ui().Combo1;
    QCOMPARE(list.count(), 2);  // COM3 and COM9 open
    const QString notPermitted = QStringLiteral(
        "没有权限打开以下串口：\nCOM5 = /dev/fake5\n"
        "请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录");
    // Only the not-permitted port is put in a box at start-up. The busy port appears only in the
    // tooltip.
    QCOMPARE(tool.messages.texts(), QStringList{notPermitted});
    QCOMPARE(tool.messages.shown[0].title, QStringLiteral("提示信息"));
    for (const char* line : {"COM3 = /dev/fake3", "COM5 = /dev/fake5：没有权限", "COM7 = /dev/fake7：正被其他程序占用",
                             "sudo usermod -aG dialout $USER"})
        QVERIFY2(list.toolTip().contains(QString::fromUtf8(line)), line);
    // A re-scan that finds the same says it in the tooltip only; a new refusal is said.
    tool.messages.closeAll();
    pressPortList(tool);
    // Closing the box and re-scanning the same refusals must not add a second box.
    QCOMPARE(tool.messages.shown.size(), 1);
    QVERIFY(list.toolTip().contains("COM5 = /dev/fake5：没有权限"));
    tool.serial.present.insert(6);
    tool.serial.refusing[6] = Failure::NoPermission;
    pressPortList(tool);
    QCOMPARE(tool.messages.shown.size(), 2);
    // The new box names every refused port, COM5 as well as the new COM6, not only the newcomer.
    QVERIFY(tool.messages.shown[1].text.contains("COM5 = /dev/fake5\nCOM6 = /dev/fake6\n"));

    // The search tries them too, and names those it could not open.
    tool.messages.clear();
    tool.click(tool.ui().Command6);
    tool.advance(200 + 10 * 2200 + 1000);
    // The search message lists every port it could not open, busy COM7 included, and gives the
    // dialout remedy once, at the end.
    QCOMPARE(tool.messages.texts(),
             QStringList{"未找到模块！\n以下串口无法打开：\nCOM5 = /dev/fake5：没有权限\nCOM6 = /dev/fake6：没有权限\n"
                         "COM7 = /dev/fake7：正被其他程序占用\n"
                         "请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录"});
}

void PortTroublesTest::userNotInDialoutIsToldWhy() {
    // COM3 is the only port and it refuses for permission, so nothing is listed and one box is
    // shown at start-up.
    ToolHarness tool({3}, {{3, Failure::NoPermission}});
    auto& ui = tool.ui();
    QCOMPARE(ui.Combo1->count(), 0);
    QCOMPARE(tool.messages.texts().size(), 1);
    QVERIFY(ui.Combo1->toolTip().startsWith("COM3 = /dev/fake3：没有权限"));
    tool.messages.clear();
    // Open is tried anyway, and it shows the full permission text for that port.
    tool.openPort();
    QCOMPARE(tool.messages.texts(), QStringList{kNoPermission});
}

void PortTroublesTest::lostLineIsForgottenWhenAnotherPortOpens() {
    ToolHarness tool({3, 4});
    tool.openPort();
    tool.serial.unplug();
    // With COM3 lost, Open is clicked on COM4.
    tool.ui().Combo1->setEditText("COM4");
    tool.click(tool.ui().Command3);
    QCOMPARE(tool.serial.commPort(), 4);
    // Opening another port stops the line watcher.
    QVERIFY(!tool.window->timers().LineWatch->isActive());
    tool.serial.present.insert(3);
    tool.advance(2000);
    // Two seconds after COM3 returns, the line is still on COM4.
    QCOMPARE(tool.serial.commPort(), 4);  // COM3's return does not take the line back
}

void PortTroublesTest::portLostDuringSearchIsSkipped() {
    ToolHarness tool({1, 3});
    // The responder runs for each frame sent. A frame to COM1 unplugs the line one step of the
    // fake clock later, while the probe still waits. Only COM3 answers, with a fixed reply.
    tool.serial.responder = [&](const FakeSerial::Sent& s) {
        if (s.port == 1) tool.clock.post(1, [&] { tool.serial.unplug(); });  // gone under its probe
        return s.port == 3 ? hexBytes("01 03 04 00 01 25 80 B0 C3") : QByteArray();
    };
    tool.click(tool.ui().Command6);
    tool.advance(3000);
    // The success message must be the only one: the port lost mid-search gives no message of its
    // own.
    QCOMPARE(tool.messages.texts(), QStringList{"模块连接成功！"});
    QCOMPARE(tool.ui().Combo1->currentText(), QStringLiteral("COM3"));
}

QTEST_MAIN(PortTroublesTest)
#include "tst_port_troubles.moc"
