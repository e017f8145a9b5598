// Faults of the line itself, against the simulated module over pseudo-terminals in real time:
// an RS-485 adapter that echoes every request, stray bytes behind every answer, and answers
// that come after the watchdog has given their request up.
#include "e2e_harness.h"
#include "monitor/poll_ledger.h"
#include "sim_process.h"

namespace {

// Opens COM3 at `baud` through the form, as a technician does.
bool openAt(LiveTool& tool, const QString& baud) {
    tool.ui().Combo1->setCurrentIndex(tool.ui().Combo1->findText("COM3"));
    tool.ui().Combo2->setEditText(baud);
    tool.ui().Command3->click();
    return tool.serial->portOpen() && tool.serial->settings().startsWith(baud + ',');
}

// Runs the event loop for `ms` without QTest::qWait's 10 ms naps between rounds, which would
// stretch every 1 ms tick of the window's timers.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

class LineFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("TARVENO_PORTS"); }
    void echoingAdapter_data();
    void echoingAdapter();
    void echoedWriteIsNoConfirmation();
    void trailingNoiseLosesNoPoll();
    void lateAnswersAreNotTaken();
};

void LineFaultsTest::echoingAdapter_data() {
    QTest::addColumn<QString>("baud");
    QTest::newRow("9600") << "9600";
    QTest::newRow("19200") << "19200";
}

void LineFaultsTest::echoingAdapter() {
    QFETCH(QString, baud);
    SimProcess sim;
    QVERIFY2(sim.start({"--echo", "--baud", baud}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    auto& views = tool.window->lineViews();
    QVERIFY(openAt(tool, baud));

    ui.Text4->setText("6");
    ui.Command2->click();
    QVERIFY(tool.settle());
    QVERIFY2(ui.Text6->text().startsWith("01 03 0C "), qPrintable(ui.Text6->text()));
    QCOMPARE(ui.Text11->text(), QStringLiteral("1"));  // register 4

    // A single-register write: its echo looks like its confirmation, and is not taken for it.
    ui.Text9->setText("6");
    ui.Text8->setText("10");
    ui.Text2->setText("04D2");
    ui.Command1->click();
    QVERIFY(tool.settle());
    QVERIFY2(ui.Text6->text().startsWith("01 06 00 0A 04 D2 "), qPrintable(ui.Text6->text()));

    ui.Text9->setText("3");
    ui.Text4->setText("1");
    ui.Command2->click();
    QVERIFY(tool.settle());
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("123.4"));

    QVERIFY(tool.messages.shown.isEmpty());  // no check-code error
    // The read, the check at station 0 before the single write, the write, the read.
    const LineCounters& c = views.counters();
    QCOMPARE(c.sent(), 4);
    QCOMPARE(c.answers(), 4);
    QCOMPARE(c.strayFrames(), 0);  // the write's confirmation was awaited, not left over
    views.strip().refreshNow();
    QVERIFY(views.strip().echoShown());
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("echoed"), 4);
    QCOMPARE(sim.count("answers"), 4);
}

void LineFaultsTest::echoedWriteIsNoConfirmation() {
    // A module that never answers, behind an adapter that echoes.
    SimProcess sim;
    QVERIFY2(sim.start({"--echo", "--drop", "1", "--baud", "19200"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    QVERIFY(openAt(tool, "19200"));
    ui.Command2->click();  // the read's echo tells that the line echoes
    QVERIFY(tool.settle());
    ui.Text9->setText("6");
    ui.Text8->setText("10");
    ui.Text2->setText("04D2");
    ui.Command1->click();
    // Station 0 is asked first; nobody answers there, so the write goes as it always did.
    QVERIFY(QTest::qWaitFor([&] { return tool.window->state().PendingReq == Pending::SingleWrite; }, 6000));
    QTest::qWait(500);
    QCOMPARE(tool.window->state().PendingReq, Pending::SingleWrite);  // echoed, not confirmed
    // It went once the line had been quiet 150 ticks behind the check: the test's waits tick
    // the 1 ms timer only every 10 ms, so that is up to 1.5 s here.
    QVERIFY(tool.settle(5000));
    const LineCounters& c = tool.window->lineViews().counters();
    QCOMPARE(c.answers(), 0);
    QCOMPARE(c.timeouts(), 3);  // the read, the check, the write
    QCOMPARE(ui.Text10->text(), QStringLiteral("2"));  // the window counts its own two
    QVERIFY(ui.Text6->text().isEmpty());
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("echoed"), 3);
}

void LineFaultsTest::trailingNoiseLosesNoPoll() {
    SimProcess sim;
    QVERIFY2(sim.start({"--noise", "2", "--baud", "57600"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    PollLedger ledger;
    tool.window->lineEvents().addObserver(&ledger);
    QVERIFY(openAt(tool, "57600"));
    tool.ui().Text4->setText("14");
    tool.ui().Text3->setText("1");
    tool.ui().Check1->setChecked(true);
    runFor(3000);
    tool.ui().Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
    qInfo("polls=%d answered=%d timed-out=%d check-failed=%d stray=%d module-noise=%d", ledger.polls,
          ledger.answered, ledger.timedOut, ledger.checkFailed, ledger.stray, sim.count("noise"));
    QVERIFY(ledger.polls >= 50);
    QCOMPARE(ledger.outcomes(), ledger.polls);
    QVERIFY2(ledger.answered >= 0.99 * ledger.polls, "polls lost to the noise behind answers");
    QVERIFY(ledger.stray > 0);
}

void LineFaultsTest::lateAnswersAreNotTaken() {
    // Every answer comes about 50 ms after the watchdog has given its request up.
    SimProcess sim;
    QVERIFY2(sim.start({"--delay", "2050", "--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    PollLedger ledger;
    tool.window->lineEvents().addObserver(&ledger);
    QVERIFY(openAt(tool, "9600"));
    tool.ui().Text3->setText("1");
    tool.ui().Check1->setChecked(true);
    runFor(7000);
    tool.ui().Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
    qInfo("polls=%d answered=%d timed-out=%d stray=%d module-answers=%d", ledger.polls,
          ledger.answered, ledger.timedOut, ledger.stray, sim.count("answers"));
    QVERIFY(ledger.polls >= 3);
    QCOMPARE(ledger.answered, 0);
    QCOMPARE(ledger.timedOut, ledger.polls);
    QVERIFY(ledger.stray >= 2);  // the late answers, recorded as bytes nobody awaited
    QVERIFY(tool.channel(0)->text().isEmpty());
}

QTEST_MAIN(LineFaultsTest)
#include "tst_line_faults.moc"
