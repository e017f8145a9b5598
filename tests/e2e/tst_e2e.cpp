// Technician sessions against the simulated module over pseudo-terminals, in real time.
#include "e2e_harness.h"
#include "sim_process.h"
#include "common/colours.h"
#include "common/lamp.h"

#include <QFile>
#include <QTemporaryDir>
#include <sys/resource.h>

namespace {
// CPU seconds this process has used, user and system.
double cpuSeconds() {
    // Zero-initialised so that every field starts at 0 before getrusage fills it in.
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    // Seconds and microseconds are summed separately, so the microsecond sum may pass one million:
    // 1 s 700000 µs of user time and 0 s 400000 µs of system time give 1 + 1100000 / 1e6 = 2.1 s,
    // which the division still handles.
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
}  // namespace

// Each private slot is a separate technician session; QTest runs them in declaration order with a
// fresh simulator and a fresh LiveTool in each.
class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test slot, so a test's port map never reaches the next test, whose LiveTool
    // reads TARVENO_PORTS when it is built.
    void cleanup() { qunsetenv("TARVENO_PORTS"); }
    void readFillsChannels();
    void writeDataChangesRegisters();
    void parameterWriteMovesModuleAndToolFollows();
    void automaticReadingShowsChangingValues();
    void reAddressWhilePollingFollowsModule();
    void searchFindsModuleOnSecondPort();
    void noisyLineStacksNoBoxes();
    void countersAgreeWithFaultyModule();
    void recordingKeepsWhatTheWindowShowed();
    void adapterBurstsCutNoAnswer();
    void unpluggedModuleStopsPollingAndPortComesBack();
};

// Each session keeps this order: start the simulator, map its device to COM3, and only then build
// the tool, whose constructor reads the map.
void EndToEndTest::readFillsChannels() {
    SimProcess sim;
    // On failure, the simulator's output is printed with the check.
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    // Command3 opens the port, and the check on the next line expects it to be open on return,
    // before the event loop has run.
    tool.ui().Command3->click();
    QVERIFY(tool.serial->portOpen());
    tool.ui().Text4->setText("6");
    // Text4 asks for 6 registers, so the answer starts "01 03 0C ": station 1, function 3 and 0x0C
    // = 12 data bytes, two per register.
    tool.ui().Command2->click();
    QVERIFY(QTest::qWaitFor([&] { return !tool.ui().Text6->text().isEmpty(); }, 3000));
    QVERIFY(tool.ui().Text6->text().startsWith("01 03 0C "));
    for (int i = 0; i < 6; ++i) QVERIFY(!tool.channel(i)->text().isEmpty());
    QCOMPARE(tool.ui().Text11->text(), QStringLiteral("1"));        // register 4
    QCOMPARE(tool.ui().Combo3->currentText(), QStringLiteral("9600"));  // register 5
    QVERIFY(tool.messages.shown.isEmpty());
    QVERIFY(sim.stop());
    // A single answer means the read went out once, with no repeat.
    QCOMPARE(sim.count("answers"), 1);
}

// Writes two registers with function 16, then reads them back through function 3 into the channel
// boxes.
void EndToEndTest::writeDataChangesRegisters() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    ui.Command3->click();
    ui.Text9->setText("16");
    ui.Text8->setText("100");
    ui.Text4->setText("2");
    // Two hex words separated by a backslash: 0x1234 = 4660 and 0x0457 = 1111, which read back
    // later as "466.0" and "111.1", a tenth of each register.
    ui.Text2->setText("1234\\0457");
    ui.Command1->click();
    QVERIFY(tool.settle());
    // The confirmation repeats start 0x0064 = 100 and count 2, followed by two check-code bytes.
    QCOMPARE(ui.Text6->text(), QStringLiteral("01 10 00 64 00 02 00 17 "));
    ui.Text9->setText("3");
    ui.Command2->click();  // read them back
    QVERIFY(tool.settle());
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("466.0"));
    QCOMPARE(tool.channel(1)->text(), QStringLiteral("111.1"));
    QVERIFY(tool.messages.shown.isEmpty());
    QVERIFY(sim.stop());
}

// A parameter write moves the module to station 5 and 19200 baud; the tool's own port settings and
// station entry follow it.
void EndToEndTest::parameterWriteMovesModuleAndToolFollows() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    ui.Command3->click();
    ui.Text11->setText("5");
    ui.Combo3->setEditText("19200");
    ui.Command5->click();
    // The success box is the sign that the write has finished, so the test waits for it rather
    // than for settle().
    QVERIFY(QTest::qWaitFor([&] { return !tool.messages.shown.isEmpty(); }, 3000));
    QCOMPARE(tool.messages.texts(), QStringList{"模块参数写入成功！"});
    // The tool's own port now runs at 19200 as well, otherwise the read below would get no answer.
    QCOMPARE(tool.serial->settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(ui.Text7->text(), QStringLiteral("5"));
    ui.Text9->setText("3");
    ui.Text4->setText("6");
    ui.Command2->click();
    QVERIFY(tool.settle());
    // The read goes to station 5, so the window uses its new station entry for requests.
    QVERIFY(ui.Text6->text().startsWith("05 03 0C "));
    QCOMPARE(ui.Text11->text(), QStringLiteral("5"));
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("19200"));
    QCOMPARE(tool.messages.shown.size(), 1);
    QVERIFY(sim.stop());
    // The simulator's registers are read after it has stopped, when its final values are known.
    QCOMPARE(sim.registers().value(4), 5);
    QCOMPARE(sim.registers().value(5), 19200);
}

// Automatic reading of 14 registers must show at least three different displays within 15 s on a
// paced line.
void EndToEndTest::automaticReadingShowsChangingValues() {
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));  // paced like a real 9600 line
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    tool.ui().Command3->click();
    tool.ui().Text4->setText("14");
    tool.ui().Text3->setText("50");
    tool.ui().Check1->setChecked(true);
    QSet<QString> seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The key joins the first and last channel, so a change in either counts. Before the
            // first answer the first box is empty, so that state is never added.
            const QString v = tool.channel(0)->text() + '/' + tool.channel(13)->text();
            if (!tool.channel(0)->text().isEmpty()) seen.insert(v);
            return seen.size() >= 3;
        },
        15000));
    tool.ui().Check1->setChecked(false);
    QVERIFY(tool.messages.shown.isEmpty());
    QVERIFY(sim.stop());
    // Three different displays need at least three answers.
    QVERIFY(sim.count("answers") >= 3);
}

void EndToEndTest::adapterBurstsCutNoAnswer() {
    // Paced at 9600 and handed over every 16 ms, as an FTDI adapter does: a 33-byte answer
    // comes in three pieces.
    SimProcess sim;
    QVERIFY2(sim.start({"--burst", "16"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    int timeouts = 0;
    // Connected before polling starts, so every watchdog time-out is counted.
    QObject::connect(tool.window->timers().Timer4.get(), &Timer::timeout, [&] { ++timeouts; });
    tool.ui().Command3->click();
    tool.ui().Text4->setText("14");
    tool.ui().Text3->setText("1");
    tool.ui().Check1->setChecked(true);
    // Four seconds of polling at the shortest interval the form allows here.
    QTest::qWait(4000);
    tool.ui().Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(tool.messages.shown.isEmpty());
    // With no time-out, every answer that came in pieces was joined into a whole frame.
    QCOMPARE(timeouts, 0);
    QVERIFY(sim.stop());
    // At least 20 answers, at least half of them split into bursts, and one answer for each
    // request.
    QVERIFY(sim.count("answers") >= 20);
    QVERIFY(sim.count("burst") >= sim.count("answers") / 2);
    QCOMPARE(sim.count("requests"), sim.count("answers"));
}

// The station and speed are rewritten while a poll is waiting for its answer; polling must then go
// on at station 7 and 19200 baud.
void EndToEndTest::reAddressWhilePollingFollowsModule() {
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));  // paced at 9600
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    ui.Command3->click();
    ui.Text4->setText("14");
    ui.Text3->setText("1");
    ui.Check1->setChecked(true);
    // Channel 13 is the last of the 14 registers, so a value there means a whole answer has been
    // shown.
    QVERIFY(QTest::qWaitFor([&] { return !tool.channel(13)->text().isEmpty(); }, 3000));
    // Written while a poll is in flight: its answer brings the module's old 1 / 9600 back
    // into the entries before the write goes out.
    QVERIFY(QTest::qWaitFor([&] { return tool.window->state().PendingReq == Pending::Poll; }, 1000));
    // The new values are entered while PendingReq is Poll, which is the case the existing comment
    // above describes.
    ui.Text11->setText("7");
    ui.Combo3->setEditText("19200");
    ui.Command5->click();
    QVERIFY(QTest::qWaitFor([&] { return !tool.messages.shown.isEmpty(); }, 3000));
    QCOMPARE(tool.messages.texts(), QStringList{"模块参数写入成功！"});
    QCOMPARE(ui.Text7->text(), QStringLiteral("7"));
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("19200"));
    // Polling goes on at the new address and speed, with no time-out.
    ui.Text6->clear();
    QVERIFY(QTest::qWaitFor([&] { return ui.Text6->text().startsWith("07 03 "); }, 3000));
    // Long enough for a time-out box to appear if polling had gone on at the old address or speed.
    QTest::qWait(2500);
    QCOMPARE(tool.messages.texts(), QStringList{"模块参数写入成功！"});
    QVERIFY(ui.Check1->isChecked());
    ui.Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
    // The simulator counts no request that reached it at the wrong speed.
    QCOMPARE(sim.count("wrong-baud"), 0);
}

void EndToEndTest::countersAgreeWithFaultyModule() {
    SimProcess sim;
    // The fixed seed gives the same sequence of dropped and damaged answers on every run.
    QVERIFY2(sim.start({"--no-pacing", "--drop", "0.2", "--corrupt", "0.1", "--seed", "5"}),
             qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    // Boxes are closed as soon as they open, so a line with errors keeps polling through them.
    tool.messages.closeAtOnce = true;
    auto& views = tool.window->lineViews();
    tool.ui().Command3->click();
    // Reset after opening, so the counts start with the first poll.
    views.counters().reset();
    tool.ui().Text3->setText("1");
    tool.ui().Check1->setChecked(true);
    // Up to 60 s for 25 requests, because every dropped answer costs a full watchdog wait.
    QVERIFY(QTest::qWaitFor([&] { return views.counters().sent() >= 25; }, 60000));
    tool.ui().Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
    const LineCounters& c = views.counters();
    QCOMPARE(c.sent(), sim.count("requests"));
    // One outcome per request: a damaged answer is its request's end, not also a time-out.
    QCOMPARE(c.outcomes(), c.sent());
    QCOMPARE(c.answers() + c.timeouts() + c.checkFailures(), c.sent());
    QCOMPARE(c.timeouts(), sim.count("dropped"));
    QCOMPARE(c.checkFailures(), sim.count("corrupted"));
    // Both kinds of fault must have happened, or the equalities above would hold trivially.
    QVERIFY(c.timeouts() > 0 && c.checkFailures() > 0);

    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.csv");
    QString reason;
    QVERIFY2(views.trafficWindow().saveTo(path, TrafficModel::Format::Csv, &reason), qPrintable(reason));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QVERIFY(lines.first().contains("时间"));
    // One header line, then one row per frame sent and one per outcome: 25 sent with 19 answers, 4
    // time-outs and 2 check failures give 50 rows, 51 lines.
    QCOMPARE(lines.size() - 1, c.sent() + c.answers() + c.timeouts() + c.checkFailures());
}

void EndToEndTest::recordingKeepsWhatTheWindowShowed() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& views = tool.window->lineViews();
    QTemporaryDir dir;
    const QString path = dir.filePath("channels.csv");
    // Returns a fixed path instead of asking the user where to record.
    views.setAskRecordPath([&](const QString&) { return path; });
    QStringList shownLines;  // what the channel boxes showed at each answer
    // The listener runs at each answer after the boxes have been filled, so it compares the sample
    // with what the window shows at that moment.
    tool.window->engine().addSampleListener([&](const ChannelSample& sample) {
        QStringList boxes;
        for (int i = 0; i < 14; ++i) boxes << tool.channel(i)->text();
        QCOMPARE(QStringList(sample.shown.begin(), sample.shown.end()), boxes);
        shownLines << CsvRecorder::formatLine(sample);
    });
    tool.ui().Command3->click();
    tool.ui().Text4->setText("14");
    tool.ui().Text3->setText("50");
    // Recording starts before polling, so the file holds every answer the listener sees.
    views.toggleRecording();
    QVERIFY(views.recorder().isRecording());
    tool.ui().Check1->setChecked(true);
    QTest::qWait(2000);
    tool.ui().Check1->setChecked(false);
    QVERIFY(tool.settle());
    // Command4 closes the port, and closing ends the recording before the file is read.
    tool.ui().Command4->click();  // Close ends the recording
    QVERIFY(!views.recorder().isRecording());
    QVERIFY(sim.stop());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with the three-byte UTF-8 byte order mark, which is skipped before splitting
    // into lines.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), CsvRecorder::headerLine());
    QVERIFY(shownLines.size() >= 10);
    // Every data row equals the line formatted from the same sample, in the same order.
    QCOMPARE(lines.mid(1), shownLines);
    QVERIFY(tool.messages.shown.isEmpty());
}

void EndToEndTest::noisyLineStacksNoBoxes() {
    SimProcess sim;
    // The simulator sends noise on this line, and polling runs at the form's default interval.
    QVERIFY2(sim.start({"--noise", "3"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    tool.ui().Command3->click();
    tool.ui().Check1->setChecked(true);
    // Ten seconds of bad answers and nobody closes a box.
    QTest::qWait(10000);
    const QStringList shown = tool.messages.texts();
    // At least four bursts of noise, yet one check-code box, because the recorded box is never
    // closed and no second one is stacked on it.
    QCOMPARE(shown.count("CRC校验错误！"), 1);
    QVERIFY(shown.count("通信超时！") <= 1);
    // No box other than these two kinds appears.
    QCOMPARE(shown.size(), shown.count("CRC校验错误！") + shown.count("通信超时！"));
    QVERIFY(sim.stop());
    QVERIFY(sim.count("noise") >= 4);
}

void EndToEndTest::searchFindsModuleOnSecondPort() {
    // COM1 opens but never answers, so the search must move past it.
    SilentPty empty;
    QVERIFY(!empty.device.isEmpty());
    SimProcess sim;
    QVERIFY2(sim.start({"--baud", "19200", "--station", "2", "--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{1, empty.device}, {3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    // The map lists only COM1 and COM3.
    QCOMPARE(ui.Combo1->count(), 2);
    ui.Command6->click();
    QVERIFY(QTest::qWaitFor([&] { return tool.messages.texts().contains("模块连接成功！"); }, 12000));
    // The search found the module on COM3 at 19200 baud and station 2, and set the form to match.
    QCOMPARE(ui.Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("19200"));
    QCOMPARE(ui.Text7->text(), QStringLiteral("2"));
    QCOMPARE(ui.Label8->text(), QStringLiteral("COM3 19200"));
    // The probe at 9600 on COM3 got garbage: reported, then the search moved on.
    QVERIFY(tool.messages.texts().count("CRC校验错误！") <= 1);
    ui.Command2->click();  // the window now talks to the module found
    QVERIFY(tool.settle());
    // Four registers in the answer: 0x08 = 8 data bytes.
    QVERIFY(ui.Text6->text().startsWith("02 03 08 "));
    QVERIFY(sim.stop());
}

void EndToEndTest::unpluggedModuleStopsPollingAndPortComesBack() {
    // A fixed path for COM3, so that a new simulator can stand behind the same port.
    QTemporaryDir dir;
    // Without a valid temporary directory, the link path would have no place to be created.
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("com3");
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing", "--link", link}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, link}});
    LiveTool tool;
    auto& ui = tool.ui();
    // Automatic reading is named only when it was running.
    const QStringList lost{"串口连接已断开！"};
    const QStringList lostWhilePolling{"串口连接已断开，自动读取已停止！"};

    // Pulled while the line is quiet: only the read side can notice.
    ui.Command3->click();
    // A single read, so the line is quiet when the simulator stops.
    ui.Command2->click();
    QVERIFY(tool.settle());
    QVERIFY(ui.Text6->text().startsWith("01 03 "));
    QVERIFY(sim.stop());  // the pty master closes under the open port
    QVERIFY(QTest::qWaitFor([&] { return !tool.serial->portOpen(); }, 3000));
    QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
    QCOMPARE(ui.Label8->text(), QStringLiteral("已关闭"));
    QCOMPARE(tool.messages.texts(), lost);
    // Closes the open box so that the next loss can show its own; the recorded texts stay, as the
    // comparison further down relies on.
    tool.messages.closeAll();

    // The same path comes back with a new module behind it: the port is taken back by itself.
    QVERIFY2(sim.start({"--no-pacing", "--link", link}), qPrintable(sim.output()));
    // The port reopens without a click once the link path exists again.
    QVERIFY(QTest::qWaitFor([&] { return tool.serial->portOpen(); }, 2000));
    QCOMPARE(ui.Label8->text(), QStringLiteral("已重新连接"));
    QCOMPARE(ui.Shape1->fill(), colours::kPortOpen);
    ui.Text6->clear();
    ui.Command2->click();
    QVERIFY(tool.settle());
    QVERIFY(ui.Text6->text().startsWith("01 03 "));

    // Pulled while polling.
    ui.Text3->setText("20");
    ui.Check1->setChecked(true);
    QVERIFY(QTest::qWaitFor([&] { return !tool.channel(0)->text().isEmpty(); }, 3000));
    QVERIFY(sim.stop());
    QVERIFY(QTest::qWaitFor([&] { return !tool.serial->portOpen(); }, 3000));
    // A dead descriptor left in the event loop would keep it busy, and the watch for the
    // device's return must cost next to nothing. The bound is loose: this looks for a spin.
    const double cpuBefore = cpuSeconds();
    QTest::qWait(2000);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    // Under half a CPU second in two seconds of waiting; a busy loop on a dead descriptor would
    // use close to all of it.
    QVERIFY2(cpuUsed < 0.5, qPrintable(QString("CPU %1 s in the 2 s after the loss").arg(cpuUsed)));
    QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
    QCOMPARE(ui.Label8->text(), QStringLiteral("已关闭"));
    // After the loss, automatic reading is off, the open button is enabled again and no request is
    // waiting.
    QVERIFY(!ui.Check1->isChecked());
    QVERIFY(ui.Command3->isEnabled());
    QCOMPARE(tool.window->state().PendingReq, Pending::None);
    QCOMPARE(tool.messages.texts(), lost + lostWhilePolling);  // one per loss

    // Back again: polling resumes by itself within 2 s, with no box for the return.
    QVERIFY2(sim.start({"--no-pacing", "--link", link}), qPrintable(sim.output()));
    // Automatic reading comes back on by itself when the port returns.
    QVERIFY(QTest::qWaitFor([&] { return ui.Check1->isChecked(); }, 2000));
    ui.Text6->clear();
    QVERIFY(QTest::qWaitFor([&] { return ui.Text6->text().startsWith("01 03 "); }, 1000));
    // The return adds no box: the texts are still the two losses.
    QCOMPARE(tool.messages.texts(), lost + lostWhilePolling);
    ui.Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
    QVERIFY(sim.count("answers") >= 1);
}

// Builds the application object and runs every private slot of the class.
QTEST_MAIN(EndToEndTest)
#include "tst_e2e.moc"
