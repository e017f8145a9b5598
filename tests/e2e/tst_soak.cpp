// A long automatic-reading run against a module that drops, damages, splits and delays its
// answers, then a pulled line: afterwards every count must agree with the simulator's, every
// poll sent must have exactly one outcome, and memory must not grow.
#include "e2e_harness.h"
#include "monitor/poll_ledger.h"
#include "sim_process.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

// AddressSanitizer holds freed memory in quarantine, so resident memory grows there without any
// leak; that build has LeakSanitizer to look for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
#define TARVENO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVENO_ASAN 1
#endif
#endif

namespace {

// The run takes minutes. QtTest aborts a test function after five by default, and an abort
// would leave the simulators running; the waits below give up well before this limit.
const bool kLongerGuard = qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT") ||
                          qputenv("QTEST_FUNCTION_TIMEOUT", "900000");

// The sanitized build looks for leaks and undefined behaviour, not for growth (see above), and
// a few hundred polls meet every path the long run meets.
#ifdef TARVENO_ASAN
constexpr int kPolls = 700;
#else
constexpr int kPolls = 2500;
#endif
constexpr int kWarmUpPolls = 200;

// Resident memory of this process in kB, from /proc/self/status.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs the event loop until `done` holds or `timeoutMs` have passed. QTest::qWaitFor sleeps
// 10 ms between rounds, which would stretch every 1 ms tick of the window's timers tenfold.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired()) loop.quit();
    });
    check.start(20);
    if (!done()) loop.exec();
    return done();
}

// Polls and their fates from the line's events, plus the highest time-out count shown.
struct Ledger : PollLedger {
    int highestShownTimeouts = 0;

    void watch(LiveTool& tool) {
        tool.window->lineEvents().addObserver(this);
        QObject::connect(tool.ui().Text10, &QLineEdit::textChanged, tool.window.get(), [this](const QString& t) {
            highestShownTimeouts = std::max(highestShownTimeouts, t.toInt());
        });
    }
};

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("TARVENO_PORTS"); }
    void faultyModuleKeepsEveryCountInStep();
};

void SoakTest::faultyModuleKeepsEveryCountInStep() {
    // COM3: occasional lost or damaged answers, every answer split and a little late; low
    // rates, since each costs a two-second time-out, and never six in a row.
    SimProcess faulty;
    QVERIFY2(faulty.start({"--no-pacing", "--drop", "0.008", "--corrupt", "0.008", "--split", "2",
                           "--delay", "2", "--seed", "20240611"}),
             qPrintable(faulty.output()));
    // COM4: every answer damaged, with trailing noise. (Noise behind a good answer would not
    // spoil it: the answer ends when it is whole.)
    SimProcess noisy;
    QVERIFY2(noisy.start({"--no-pacing", "--corrupt", "1", "--noise", "3", "--split", "2", "--seed", "7"}),
             qPrintable(noisy.output()));
    // COM5: a module that comes later, at a fixed path, so that its line can be pulled.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link5 = dir.filePath("com5");
    SimProcess::mapPorts({{3, faulty.device()}, {4, noisy.device()}, {5, link5}});
    LiveTool tool;
    tool.messages.closeAtOnce = true;  // every bad frame is counted by its own box
    auto& ui = tool.ui();
    Ledger ledger;
    ledger.watch(tool);
    const auto shown = [&](const QString& text) { return tool.messages.texts().count(text); };

    ui.Combo1->setCurrentIndex(ui.Combo1->findText("COM3"));
    ui.Command3->click();
    QVERIFY(tool.serial->portOpen());
    ui.Text4->setText("14");
    ui.Text3->setText("1");
    ui.Check1->setChecked(true);
    QVERIFY(runUntil([&] { return ledger.polls >= kWarmUpPolls; }, 120000));
    const long warmKb = residentKb();
    QVERIFY(runUntil([&] { return ledger.polls >= kPolls; }, 600000));
    ui.Check1->setChecked(false);
    QVERIFY(tool.settle());  // the last poll is answered or abandoned
    const long endKb = residentKb();
    QVERIFY(faulty.stop());

    qInfo("tool: polls=%d answered=%d timed-out=%d watchdog=%d crc-messages=%lld messages=%lld "
          "highest-shown-timeouts=%d rss-kB warm=%ld end=%ld",
          ledger.polls, ledger.answered, ledger.timedOut, ledger.expiries,
          static_cast<long long>(shown("CRC校验错误！")),
          static_cast<long long>(tool.messages.shown.size()), ledger.highestShownTimeouts, warmKb,
          endKb);
    for (const QString& line : faulty.output().split('\n'))
        if (line.startsWith("counts:")) qInfo("module %s", qPrintable(line));
    const int dropped = faulty.count("dropped");
    const int corrupted = faulty.count("corrupted");
    QVERIFY(dropped > 0 && corrupted > 0);
    QCOMPARE(faulty.count("requests"), ledger.polls);
    QCOMPARE(faulty.count("answers") + dropped, ledger.polls);
    QCOMPARE(faulty.count("split"), faulty.count("answers"));
    QCOMPARE(faulty.count("ignored-bad-crc"), 0);
    // One outcome per poll: a damaged answer ends its poll, the watchdog adds no time-out.
    QCOMPARE(ledger.outcomes(), ledger.polls);
    QCOMPARE(ledger.answered + ledger.timedOut + ledger.checkFailed, ledger.polls);
    QCOMPARE(ledger.timedOut, dropped);
    QCOMPARE(ledger.checkFailed, corrupted);
    QCOMPARE(ledger.expiries, ledger.timedOut);
    const LineCounters& counters = tool.window->lineViews().counters();
    QCOMPARE(counters.sent(), ledger.polls);
    QCOMPARE(counters.outcomes(), counters.sent());
    QCOMPARE(shown("CRC校验错误！"), corrupted);
    QCOMPARE(tool.messages.shown.size(), corrupted);  // nothing else, nothing twice
    QVERIFY(ledger.highestShownTimeouts < 6);
    QCOMPARE(tool.window->state().PendingReq, Pending::None);
    QVERIFY(!tool.window->timers().Timer4->isActive());
#ifndef TARVENO_ASAN
    // Generous: this looks for a leak per poll, not for the allocator's moods.
    QVERIFY2(endKb - warmKb < 8 * 1024,
             qPrintable(QString("resident memory grew from %1 kB to %2 kB").arg(warmKb).arg(endKb)));
#endif

    // Every answer from COM4 fails its check: six time-outs in a row end polling with one
    // message.
    ui.Command4->click();
    ui.Combo1->setCurrentIndex(ui.Combo1->findText("COM4"));
    ui.Command3->click();
    QVERIFY(tool.serial->portOpen());
    const Ledger before = ledger;
    const auto messagesBefore = tool.messages.shown.size();
    ui.Check1->setChecked(true);
    QVERIFY(runUntil([&] { return shown("通信超时！") == 1; }, 30000));
    QTest::qWait(100);  // room for anything that should not happen
    QVERIFY(noisy.stop());
    const int noise = noisy.count("noise");
    qInfo("noisy module: polls=%d timed-out=%d noise=%d", ledger.polls - before.polls,
          ledger.timedOut - before.timedOut, noise);
    QCOMPARE(ledger.polls - before.polls, 6);
    QCOMPARE(noisy.count("requests"), 6);
    QCOMPARE(noise, 6);
    QCOMPARE(noisy.count("corrupted"), 6);
    QCOMPARE(ledger.answered, before.answered);
    // Each poll ended by its damaged answer; the six expiries behind them count no time-outs.
    QCOMPARE(ledger.checkFailed - before.checkFailed, 6);
    QCOMPARE(ledger.timedOut, before.timedOut);
    QCOMPARE(ledger.outcomes(), ledger.polls);
    QCOMPARE(shown("CRC校验错误！"), corrupted + noise);
    QCOMPARE(tool.messages.shown.size(), messagesBefore + noise + 1);
    QCOMPARE(tool.messages.shown.last().text, QStringLiteral("通信超时！"));
    QVERIFY(!ui.Check1->isChecked());
    QCOMPARE(ui.Text10->text(), QStringLiteral("0"));
    QCOMPARE(tool.window->state().PendingReq, Pending::None);
    QCOMPARE(counters.outcomes(), counters.sent());

    // A faulty module whose line is pulled while it is polled: the poll out then ends as
    // "线路断开", and still every poll has one outcome.
    SimProcess pulled;
    QVERIFY2(pulled.start({"--no-pacing", "--drop", "0.05", "--corrupt", "0.05", "--seed", "3",
                           "--link", link5}),
             qPrintable(pulled.output()));
    ui.Command4->click();
    ui.Combo1->setEditText(QStringLiteral("COM5"));
    ui.Command3->click();
    QVERIFY(tool.serial->portOpen());
    const Ledger beforePull = ledger;
    tool.messages.clear();
    ui.Check1->setChecked(true);
    QVERIFY(runUntil([&] { return ledger.polls - beforePull.polls >= 300; }, 120000));
    QVERIFY(pulled.stop());
    QVERIFY(runUntil([&] { return !tool.serial->portOpen(); }, 3000));
    qInfo("pulled: polls=%d answered=%d timed-out=%d check-failed=%d lost=%d",
          ledger.polls - beforePull.polls, ledger.answered - beforePull.answered,
          ledger.timedOut - beforePull.timedOut, ledger.checkFailed - beforePull.checkFailed,
          ledger.lost - beforePull.lost);
    QCOMPARE(ledger.outcomes(), ledger.polls);
    QVERIFY(ledger.lost - beforePull.lost <= 1);
    QCOMPARE(counters.sent(), ledger.polls - beforePull.polls);
    QCOMPARE(counters.outcomes(), counters.sent());
    QCOMPARE(counters.linesLost(), ledger.lost - beforePull.lost);
    QCOMPARE(tool.window->state().PendingReq, Pending::None);
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
