// One module through the production run on the line engine, on the virtual clock: the frames it
// sends, the station it gives, the verdict and the step where a bad module is stopped.
#include "engine/module_line.h"
#include "fake_module.h"
#include "fake_serial.h"
#include "production/production_run.h"
#include "virtual_clock.h"

#include <QtTest>

using namespace production;

namespace {

PlanChannel channel(int reg, std::optional<double> reference = std::nullopt, double tolerance = 0.0) {
    PlanChannel c;
    c.reg = reg;
    c.reference = reference;
    c.tolerance = tolerance;
    return c;
}

TestPlan plan() {
    TestPlan p;
    p.name = QStringLiteral("出厂测试");
    p.samples = 5;
    p.intervalMs = 50;
    p.noiseLimit = 1.0;
    p.nextStation = 10;
    p.baud = 19200;
    p.channels = {channel(0, 25.0, 0.5), channel(6, 70.0, 0.5), channel(13)};
    return p;
}

struct Bench {
    Bench() {
        serial.present = {3, 4};
        module.port = 3;
        module.registers[0] = 250;
        module.registers[6] = 700;
        module.registers[13] = quint16(-15);  // signed: -1.5
        serial.responder = [this](const FakeSerial::Sent& sent) { return respond ? respond(sent) : module.answer(sent); };
        QObject::connect(&run, &ProductionRun::finished, [this](const ModuleResult& r, Ending e) {
            result = r;
            ending = e;
            ++finishedCount;
        });
        QObject::connect(&run, &ProductionRun::progress, [this](Step, const QString& text) { steps << text; });
    }

    // Runs the virtual clock, with Qt's own events between its steps, until the module ends.
    bool runModule(const TestPlan& p = plan(), qint64 limitMs = 60000) {
        run.start(p, 3, [this](const StationGiven& give) { give(nextStation++, {}); }, {});
        for (qint64 t = 0; t < limitMs && finishedCount == 0; ++t) {
            clock.advance(1);
            QCoreApplication::processEvents();
        }
        return finishedCount == 1;
    }

    void idle(qint64 ms) {
        for (qint64 t = 0; t < ms; ++t) {
            clock.advance(1);
            QCoreApplication::processEvents();
        }
    }

    VirtualClock clock;
    FakeSerial serial{clock};
    FakeModule module;
    std::function<QByteArray(const FakeSerial::Sent&)> respond;
    ModuleLine line{serial, clock};
    ProductionRun run{line};
    int nextStation = 10;
    ModuleResult result;
    Ending ending = Ending::Cancelled;
    int finishedCount = 0;
    QStringList steps;
};

int function(const QByteArray& frame) { return frame.size() > 1 ? quint8(frame[1]) : -1; }

}  // namespace

class ProductionRunTest : public QObject {
    Q_OBJECT
private slots:
    void busyBenchIsNamedByItsDevice();
    void goodModuleIsGivenItsStationAndPasses();
    void channelOutsideItsToleranceFailsTheModule();
    void noModuleOnTheBenchPortTakesNoStation();
    void badModuleStopsAtItsStep_data();
    void badModuleStopsAtItsStep();
    void aLostSampleIsTakenAgain();
    void cancelSendsNothingMore();
    void oneBadFrameFailsNoGoodModule_data();
    void oneBadFrameFailsNoGoodModule();
    void cancelledAfterTheWriteSaysWhereTheModuleIs();
    void cancelSaysOnlyWhatTheModuleConfirmed_data();
    void cancelSaysOnlyWhatTheModuleConfirmed();
    void noStationLeavesTheModuleUntouched();
    void commissionedModuleIsNotReaddressedSilently_data();
    void commissionedModuleIsNotReaddressedSilently();
};

void ProductionRunTest::goodModuleIsGivenItsStationAndPasses() {
    Bench b;
    QVERIFY(b.runModule());
    QCOMPARE(b.ending, Ending::Measured);
    QVERIFY2(b.result.pass, qPrintable(b.result.reason));
    QCOMPARE(b.result.oldStation, 1);
    QCOMPARE(b.result.oldBaud, 9600);
    QCOMPARE(b.result.newStation, 10);
    QCOMPARE(b.result.newBaud, 19200);
    QCOMPARE(b.result.port, QStringLiteral("COM3"));
    // What the plan asked for goes with the result, for the report.
    QCOMPARE(b.result.plannedSamples, 5);
    QCOMPARE(b.result.intervalMs, 50);
    QCOMPARE(b.result.noiseLimit, 1.0);
    QCOMPARE(b.result.answers, ModuleResult::Answers::AtNew);
    // The module took the settings, and the last frames went to it there.
    QCOMPARE(b.module.station, 10);
    QCOMPARE(b.module.baud, QStringLiteral("19200"));
    QCOMPARE(b.result.channels.size(), std::size_t(3));
    QCOMPARE(b.result.channels[2].mean, -1.5);
    // Only the bench's port is searched; samples read registers 0 up to the highest channel.
    int samples = 0;
    for (const auto& sent : b.serial.sent) {
        QCOMPARE(sent.port, 3);
        if (sent.frame.startsWith(hexBytes("0A 03 00 00 00 0E"))) {
            QVERIFY(sent.settings.startsWith(QStringLiteral("19200,")));
            ++samples;
        }
    }
    QCOMPARE(samples, 5);
    // The parameter write goes to station 0 with the new station and baud.
    bool wrote = false;
    for (const auto& sent : b.serial.sent)
        if (function(sent.frame) == 16) wrote = sent.frame.startsWith(hexBytes("00 10 00 04 00 02 04 00 0A 4B 00"));
    QVERIFY(wrote);
    QVERIFY(!b.serial.portOpen());  // the bench's port is let go for the next module
    QVERIFY(b.steps.size() >= 5);
}

void ProductionRunTest::channelOutsideItsToleranceFailsTheModule() {
    Bench b;
    b.module.registers[6] = 732;
    QVERIFY(b.runModule());
    QCOMPARE(b.ending, Ending::Measured);
    QVERIFY(!b.result.pass);
    QVERIFY2(b.result.reason.contains(QStringLiteral("通道7 超差 +3.2")), qPrintable(b.result.reason));
    QVERIFY(!b.result.reason.contains(QStringLiteral("通道1")));
    QCOMPARE(b.result.newStation, 10);
}

void ProductionRunTest::noModuleOnTheBenchPortTakesNoStation() {
    Bench b;
    b.module.port = 4;  // a module on a neighbour's port is not this bench's
    QVERIFY(b.runModule());
    QCOMPARE(b.ending, Ending::NotFound);
    QCOMPARE(b.result.reason, QStringLiteral("未找到模块"));
    QCOMPARE(b.nextStation, 10);
    QCOMPARE(b.module.requests, 0);
    for (const auto& sent : b.serial.sent) QCOMPARE(sent.port, 3);
}

void ProductionRunTest::badModuleStopsAtItsStep_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("stationsTaken");
    QTest::newRow("two modules garble the probe") << "garble" << int(Ending::NotFound)
                                                 << QStringLiteral("两个模块同时应答") << 0;
    QTest::newRow("garbage at the wrong baud") << "wrong-baud-only" << int(Ending::NotFound)
                                              << QStringLiteral("未找到模块") << 0;
    QTest::newRow("write refused") << "refuse-write" << int(Ending::StepFailed) << QStringLiteral("异常 03") << 1;
    QTest::newRow("silent after the write") << "silent-after-write" << int(Ending::StepFailed)
                                            << QStringLiteral("写入后模块无应答") << 1;
    QTest::newRow("samples never answered") << "silent-samples" << int(Ending::StepFailed)
                                            << QStringLiteral("采样时模块无应答") << 1;
}

void ProductionRunTest::badModuleStopsAtItsStep() {
    QFETCH(QString, fault);
    QFETCH(int, ending);
    QFETCH(QString, reason);
    QFETCH(int, stationsTaken);
    Bench b;
    b.respond = [&b, fault](const FakeSerial::Sent& sent) -> QByteArray {
        const int f = function(sent.frame);
        if (fault == "garble") {
            // A second module with another station in its registers answers the same probe:
            // what both send alike survives, the rest is mixed.
            QByteArray a = b.module.answer(sent);
            if (!a.isEmpty()) a[4] = char(a[4] | 0x08);
            return a;
        }
        if (fault == "wrong-baud-only") {
            // Heard at the wrong baud every byte is changed: no two modules, just none here.
            QByteArray a = b.module.answer(sent);
            for (auto& byte : a) byte = char(((quint8(byte) << 3) | (quint8(byte) >> 5)) ^ 0xA5);
            return a;
        }
        if (fault == "refuse-write" && f == 16) return withCrc(hexBytes("00 90 03"));
        if (fault == "silent-after-write" && b.module.station == 10) return {};
        if (fault == "silent-samples" && sent.frame.startsWith(hexBytes("0A 03 00 00"))) return {};
        return b.module.answer(sent);
    };
    QVERIFY(b.runModule(plan(), 120000));
    QCOMPARE(int(b.ending), ending);
    QVERIFY2(b.result.reason.contains(reason), qPrintable(b.result.reason));
    QVERIFY(!b.result.pass);
    QVERIFY(!b.result.measured);
    QCOMPARE(b.nextStation - 10, stationsTaken);
    if (fault == "refuse-write") {
        QCOMPARE(b.module.station, 1);  // the module did not move, and neither did the tool
        QCOMPARE(b.run.failedOutcome(), std::optional(ReplyOutcome::Exception));
    }
    QVERIFY(!b.serial.portOpen());
}

void ProductionRunTest::aLostSampleIsTakenAgain() {
    Bench b;
    int sampleReads = 0;
    b.respond = [&](const FakeSerial::Sent& sent) -> QByteArray {
        if (sent.frame.startsWith(hexBytes("0A 03 00 00")) && ++sampleReads % 2 == 0) return {};
        return b.module.answer(sent);
    };
    QVERIFY(b.runModule(plan(), 120000));
    QCOMPARE(b.ending, Ending::Measured);
    QVERIFY(b.result.pass);
    QCOMPARE(b.result.channels[0].samples, 5);
    QCOMPARE(sampleReads, 9);  // five answered, four lost between them
}

void ProductionRunTest::cancelSendsNothingMore() {
    Bench b;
    TestPlan p = plan();
    p.samples = 50;
    QObject::connect(&b.run, &ProductionRun::progress, [&](Step step, const QString&) {
        if (step == Step::Samples && b.run.running()) QTimer::singleShot(0, &b.run, &ProductionRun::cancel);
    });
    QVERIFY(b.runModule(p));
    QCOMPARE(b.ending, Ending::Cancelled);
    QVERIFY(!b.serial.portOpen());
    const auto sentAtCancel = b.serial.sent.size();
    b.idle(3000);
    QCOMPARE(b.serial.sent.size(), sentAtCancel);
    QCOMPARE(b.finishedCount, 1);
}

void ProductionRunTest::oneBadFrameFailsNoGoodModule_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("retried");  // the step text that shows the step was tried again
    // A garbled answer to the probe is asked again within the same search.
    QTest::newRow("probe answer garbled") << "garble-probe" << QStringLiteral("读取模块站号和波特率");
    QTest::newRow("probe answer lost") << "drop-probe" << QStringLiteral("再次查找模块");
    QTest::newRow("settings answer garbled") << "garble-settings" << QStringLiteral("（重试）");
    QTest::newRow("settings answer lost") << "drop-settings" << QStringLiteral("（重试）");
    QTest::newRow("write taken, its answer lost") << "drop-write-answer" << QStringLiteral("在新设置下读回");
    QTest::newRow("write taken, its answer garbled") << "garble-write-answer" << QStringLiteral("在新设置下读回");
    QTest::newRow("write never reached the module") << "drop-write" << QStringLiteral("写入站号 10、波特率 19200（重试）");
    QTest::newRow("read-back lost twice") << "drop-read-back-twice" << QStringLiteral("（重试）");
}

// A good module on a noisy line: one bad frame at any step is asked again, and the module
// passes with one station taken.
void ProductionRunTest::oneBadFrameFailsNoGoodModule() {
    QFETCH(QString, fault);
    QFETCH(QString, retried);
    Bench b;
    int hits = 0;
    const auto garbled = [](QByteArray a) {
        if (!a.isEmpty()) a[a.size() - 1] = char(a[a.size() - 1] ^ 0x5A);
        return a;
    };
    b.respond = [&](const FakeSerial::Sent& sent) -> QByteArray {
        const QByteArray& f = sent.frame;
        const bool probe = f.startsWith(hexBytes("00 03")) && b.module.station == 1;
        const bool settings = f.startsWith(hexBytes("01 03 00 04 00 02"));
        const bool write = function(f) == 16;
        const bool readBack = f.startsWith(hexBytes("0A 03 00 04 00 02"));
        if (fault == "garble-probe" && probe && hits++ == 0) return garbled(b.module.answer(sent));
        if (fault == "drop-probe" && probe && hits++ == 0) return {};
        if (fault == "garble-settings" && settings && hits++ == 0) return garbled(b.module.answer(sent));
        if (fault == "drop-settings" && settings && hits++ == 0) return {};
        if (fault == "drop-write-answer" && write && hits++ == 0) return b.module.answer(sent).left(0);
        if (fault == "garble-write-answer" && write && hits++ == 0) return garbled(b.module.answer(sent));
        if (fault == "drop-write" && write && hits++ == 0) return {};
        if (fault == "drop-read-back-twice" && readBack && hits++ < 2) return {};
        return b.module.answer(sent);
    };
    QVERIFY(b.runModule(plan(), 120000));
    QVERIFY(hits > 0);
    QCOMPARE(b.ending, Ending::Measured);
    QVERIFY2(b.result.pass, qPrintable(b.result.reason));
    QCOMPARE(b.result.newStation, 10);
    QCOMPARE(b.nextStation, 11);  // tried again with the same station
    QCOMPARE(b.module.station, 10);
    QVERIFY2(b.steps.join('\n').contains(retried), qPrintable(b.steps.join('\n')));
}

void ProductionRunTest::cancelledAfterTheWriteSaysWhereTheModuleIs() {
    for (const Step at : {Step::Search, Step::Samples}) {
        Bench b;
        QObject::connect(&b.run, &ProductionRun::progress, [&](Step step, const QString&) {
            if (step == at && b.run.running()) QTimer::singleShot(0, &b.run, &ProductionRun::cancel);
        });
        QVERIFY(b.runModule());
        QCOMPARE(b.ending, Ending::Cancelled);
        if (at == Step::Search) {
            // Nothing changed on the module: nothing to keep.
            QVERIFY(!b.result.cancelled);
            QVERIFY(!keptInRecord(b.ending, b.result));
            continue;
        }
        QCOMPARE(b.module.station, 10);
        QVERIFY(b.result.cancelled);
        QVERIFY(keptInRecord(b.ending, b.result));
        QCOMPARE(b.result.newStation, 10);
        QCOMPARE(b.result.newBaud, 19200);
        QVERIFY2(b.result.reason.contains(QStringLiteral("站号 10、波特率 19200")), qPrintable(b.result.reason));
    }
}

void ProductionRunTest::cancelSaysOnlyWhatTheModuleConfirmed_data() {
    QTest::addColumn<QString>("at");        // where the cancel comes
    QTest::addColumn<bool>("kept");         // the record keeps the module as cancelled
    QTest::addColumn<QString>("where");     // what the reason says of where it answers
    QTest::addColumn<int>("moduleStation");
    // The record still takes its time: nothing went out, nothing moved.
    QTest::newRow("taking the station") << "station" << false << QStringLiteral("已取消，模块未改动") << 1;
    // The write went out and got no answer: it may have reached the module, or not.
    QTest::newRow("write out, unanswered") << "write-unanswered" << true
                                           << QStringLiteral("站号 10、波特率 19200，也可能仍在站号 1、波特率 9600") << 1;
    // The module answered the write: it moved.
    QTest::newRow("write answered") << "read-back" << true << QStringLiteral("已取消：模块现在在站号 10、波特率 19200") << 10;
}

// "Moved" is said (and kept) only once the module confirmed it; a write only handed over may
// not have reached it, and one still waiting for its station has not gone out at all.
void ProductionRunTest::cancelSaysOnlyWhatTheModuleConfirmed() {
    QFETCH(QString, at);
    QFETCH(bool, kept);
    QFETCH(QString, where);
    QFETCH(int, moduleStation);
    Bench b;
    b.respond = [&](const FakeSerial::Sent& sent) -> QByteArray {
        if (at == "write-unanswered" && function(sent.frame) == 16) return {};  // lost on the way
        return b.module.answer(sent);
    };
    QObject::connect(&b.run, &ProductionRun::progress, [&](Step step, const QString& text) {
        const bool now = (at == "station" && text == QStringLiteral("取站号…")) ||
                         (at == "write-unanswered" && step == Step::Write && text.startsWith(QStringLiteral("写入"))) ||
                         (at == "read-back" && step == Step::ReadBack);
        if (now && b.run.running()) QTimer::singleShot(0, &b.run, &ProductionRun::cancel);
    });
    // A station that the record is slow to give (another bench holds it): never here.
    b.run.start(plan(), 3, [&](const StationGiven& give) {
        if (at != "station") give(b.nextStation++, {});
    }, {});
    for (qint64 t = 0; t < 60000 && b.finishedCount == 0; ++t) {
        b.clock.advance(1);
        QCoreApplication::processEvents();
    }
    QCOMPARE(b.finishedCount, 1);
    QCOMPARE(b.ending, Ending::Cancelled);
    QCOMPARE(b.result.cancelled, kept);
    QCOMPARE(keptInRecord(b.ending, b.result), kept);
    QVERIFY2(b.result.reason.contains(where), qPrintable(b.result.reason));
    QCOMPARE(b.module.station, moduleStation);
    bool wrote = false;
    for (const auto& sent : b.serial.sent) wrote = wrote || function(sent.frame) == 16;
    QCOMPARE(wrote, at != "station");
}

// The record gives no station (its server stopped): the module was found and read, never
// written; the run ends without a verdict, and nothing of it is kept.
void ProductionRunTest::noStationLeavesTheModuleUntouched() {
    Bench b;
    b.run.start(plan(), 3, [](const StationGiven& give) { give(std::nullopt, QStringLiteral("取站号失败：connection refused")); }, {});
    for (qint64 t = 0; t < 60000 && b.finishedCount == 0; ++t) {
        b.clock.advance(1);
        QCoreApplication::processEvents();
    }
    QCOMPARE(b.finishedCount, 1);
    QCOMPARE(b.ending, Ending::NoStation);
    QCOMPARE(b.result.reason, QStringLiteral("取站号失败：connection refused"));
    QVERIFY(!keptInRecord(b.ending, b.result));
    QCOMPARE(b.module.station, 1);
    for (const auto& sent : b.serial.sent) QVERIFY(function(sent.frame) != 16);
    QVERIFY(!b.serial.portOpen());
}

// A bench named by a device path (the command line) is told by that path when its port is
// busy, not by the COM number it is reached by inside.
void ProductionRunTest::busyBenchIsNamedByItsDevice() {
    Bench b;
    b.serial.refusing[3] = SerialControl::OpenFailure::Busy;
    ModuleResult header;
    header.port = QStringLiteral("/dev/ttyUSB0");
    b.run.start(plan(), 3, [&](const StationGiven& give) { give(1, {}); }, header);
    for (qint64 t = 0; t < 60000 && b.finishedCount == 0; ++t) {
        b.clock.advance(1);
        QCoreApplication::processEvents();
    }
    QCOMPARE(b.finishedCount, 1);
    QCOMPARE(b.ending, Ending::PortFailed);
    QVERIFY2(!b.result.reason.contains(QStringLiteral("COM3")), qPrintable(b.result.reason));
    QVERIFY2(b.result.reason.contains(b.serial.deviceName(3)), qPrintable(b.result.reason));
}

void ProductionRunTest::commissionedModuleIsNotReaddressedSilently_data() {
    QTest::addColumn<int>("station");  // where the module answers as it is found
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("onCommissioned");
    QTest::addColumn<QString>("answer");  // the technician's, when asked
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("retest");
    QTest::addColumn<int>("stationAfter");  // where the module answers at the end
    QTest::addColumn<int>("stationsTaken");
    using O = OnCommissioned;
    const int kept = int(Retest::Keep), renewed = int(Retest::Renew), none = int(Retest::None);
    // A new module is never asked about, whatever its client would answer.
    QTest::newRow("factory module, ask") << 1 << 9600 << int(O::Ask) << "" << int(Ending::Measured) << none << 10 << 1;
    QTest::newRow("command line, no retest") << 2 << 19200 << int(O::Stop) << "" << int(Ending::Commissioned) << none << 2 << 0;
    QTest::newRow("only its baud differs") << 1 << 38400 << int(O::Stop) << "" << int(Ending::Commissioned) << none << 1 << 0;
    QTest::newRow("command line, keep") << 2 << 19200 << int(O::Keep) << "" << int(Ending::Measured) << kept << 2 << 0;
    QTest::newRow("command line, renew") << 2 << 19200 << int(O::Renew) << "" << int(Ending::Measured) << renewed << 10 << 1;
    QTest::newRow("window, keep") << 2 << 19200 << int(O::Ask) << "keep" << int(Ending::Measured) << kept << 2 << 0;
    QTest::newRow("window, renew") << 2 << 19200 << int(O::Ask) << "renew" << int(Ending::Measured) << renewed << 10 << 1;
    QTest::newRow("window, cancel") << 2 << 19200 << int(O::Ask) << "cancel" << int(Ending::Cancelled) << none << 2 << 0;
    // Kept at station 0 the samples would go to every module on the line.
    // (It answers station 1 as well, as the search's read of its settings needs.)
    QTest::newRow("keep at station 0") << 0 << 19200 << int(O::Keep) << "" << int(Ending::Commissioned) << none << 1 << 0;
}

// A module that answers at settings of its own was commissioned before: nothing is written to it
// unless its client said so, or was asked and answered; a kept station is tested where it is.
void ProductionRunTest::commissionedModuleIsNotReaddressedSilently() {
    QFETCH(int, station);
    QFETCH(int, baud);
    QFETCH(int, onCommissioned);
    QFETCH(QString, answer);
    QFETCH(int, ending);
    QFETCH(int, retest);
    QFETCH(int, stationAfter);
    QFETCH(int, stationsTaken);
    Bench b;
    b.module.station = std::max(1, station);
    b.module.baud = QString::number(baud);
    b.module.registers[4] = quint16(station);
    b.module.registers[5] = quint16(baud);
    QList<std::pair<int, int>> asked;
    qsizetype sentWhenAsked = -1;
    QObject::connect(&b.run, &ProductionRun::retestAsked, [&](int s, int bd) {
        asked << std::pair(s, bd);
        sentWhenAsked = b.serial.sent.size();
        QCOMPARE(b.run.step(), Step::AskRetest);
        // The technician reads the question: the line waits, nothing more goes out.
        QTimer::singleShot(0, &b.run, [&] {
            b.idle(2000);
            QCOMPARE(b.serial.sent.size(), sentWhenAsked);
            QVERIFY(b.run.running());
            if (answer == "keep") b.run.retest(Retest::Keep);
            if (answer == "renew") b.run.retest(Retest::Renew);
            if (answer == "cancel") b.run.cancel();
        });
    });
    b.run.start(plan(), 3, [&b](const StationGiven& give) { give(b.nextStation++, {}); }, {},
                OnCommissioned(onCommissioned));
    for (qint64 t = 0; t < 60000 && b.finishedCount == 0; ++t) {
        b.clock.advance(1);
        QCoreApplication::processEvents();
    }
    QCOMPARE(b.finishedCount, 1);
    QCOMPARE(int(b.ending), ending);
    QCOMPARE(int(b.result.retest), retest);
    QCOMPARE(asked.size(), answer.isEmpty() ? 0 : 1);
    if (!asked.isEmpty()) QCOMPARE(asked.front(), std::pair(station, baud));
    QCOMPARE(b.result.oldStation, station);
    QCOMPARE(b.result.oldBaud, baud);
    QCOMPARE(b.module.station, stationAfter);
    QCOMPARE(b.nextStation - 10, stationsTaken);
    // A write goes out only to a module given a new station.
    int writes = 0, samplesAtItsStation = 0;
    for (const auto& sent : b.serial.sent) {
        if (function(sent.frame) == 16) {
            ++writes;
            QVERIFY(sent.frame.startsWith(hexBytes("00 10 00 04 00 02 04 00 0A 4B 00")));
        }
        if (sent.frame.startsWith(withCrc(hexBytes("02 03 00 00 00 0E")))) {
            QVERIFY(sent.settings.startsWith(QStringLiteral("19200,")));
            ++samplesAtItsStation;
        }
    }
    QCOMPARE(writes, stationsTaken);
    if (ending == int(Ending::Measured)) {
        QVERIFY2(b.result.pass, qPrintable(b.result.reason));
        QVERIFY(keptInRecord(b.ending, b.result));
        QCOMPARE(b.result.newStation, stationAfter);
        QCOMPARE(samplesAtItsStation, retest == int(Retest::Keep) ? 5 : 0);
    } else {
        // Left as it was found: nothing to keep, and the reason names where it answers.
        QVERIFY(!keptInRecord(b.ending, b.result));
        QVERIFY(!b.result.measured);
        if (ending == int(Ending::Commissioned) && station > 0)
            QVERIFY2(b.result.reason.contains(QStringLiteral("站号 %1、波特率 %2").arg(station).arg(baud)),
                     qPrintable(b.result.reason));
    }
    QVERIFY(!b.serial.portOpen());
    // An answer after the end is no one's: nothing more is sent, nothing ends twice.
    const auto sentAtEnd = b.serial.sent.size();
    b.run.retest(Retest::Renew);
    b.idle(500);
    QCOMPARE(b.serial.sent.size(), sentAtEnd);
    QCOMPARE(b.finishedCount, 1);
}

QTEST_GUILESS_MAIN(ProductionRunTest)
#include "tst_production_run.moc"
