// Judging channels and modules: the limits, the texts that say why, and readings that sit
// exactly on a limit.
#include <QTest>
#include <cmath>

#include "production/channel_judge.h"

using production::ChannelResult;
using production::ModuleResult;
using production::PlanChannel;

// Registering the vector types lets QTest data columns carry them.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<ChannelResult>)

namespace {

// NaN in a table row means the channel has no reference; channel() then leaves reference unset.
constexpr double kNone = NAN;  // "no reference" in the tables

PlanChannel channel(int reg, double reference, double tolerance) {
    PlanChannel c;
    c.reg = reg;
    // Reference is set only when it is a number, so result.reference.has_value() tracks the table.
    if (!std::isnan(reference)) c.reference = reference;
    c.tolerance = tolerance;
    return c;
}

// A prepared channel result with one sample, used only as input to judgeModule.
ChannelResult judged(bool pass, const QString& reason) {
    ChannelResult c;
    c.samples = 1;
    c.pass = pass;
    c.reason = reason;
    return c;
}

}  // namespace

class TestChannelJudge : public QObject {
    Q_OBJECT

private slots:
    void channelName_data();
    void channelName();
    void judgeChannel_data();
    void judgeChannel();
    void figures();
    void judgeModule_data();
    void judgeModule();
};

void TestChannelJudge::channelName_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QString>("name");
    // Channel names count from 1: register 0 is 通道1, register 6 is 通道7.
    QTest::newRow("first") << 0 << "通道1";
    QTest::newRow("after the station and baud") << 6 << "通道7";
    QTest::newRow("last") << 13 << "通道14";
}

void TestChannelJudge::channelName() {
    QFETCH(int, reg);
    QFETCH(QString, name);
    QCOMPARE(production::channelName(reg), name);
}

void TestChannelJudge::judgeChannel_data() {
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("noiseLimit");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<QString>("reason");  // empty: passes

    using V = std::vector<double>;
    QTest::newRow("on the reference") << 25.0 << 0.5 << 1.0 << V{25.0, 25.1, 24.9} << "";
    QTest::newRow("25.5 at 25.0 ± 0.5: upper limit passes") << 25.0 << 0.5 << 1.0 << V{25.5} << "";
    QTest::newRow("24.5 at 25.0 ± 0.5: lower limit passes") << 25.0 << 0.5 << 1.0 << V{24.5} << "";
    // These differences come out a hair beyond the limit in binary.
    QTest::newRow("25.3 at 25.0 ± 0.3 passes") << 25.0 << 0.3 << 1.0 << V{25.3} << "";
    QTest::newRow("24.7 at 25.0 ± 0.3 passes") << 25.0 << 0.3 << 1.0 << V{24.7} << "";
    QTest::newRow("1.1 at 0.8 ± 0.3 passes") << 0.8 << 0.3 << 1.0 << V{1.1} << "";
    // Without a reference only the spread is judged. 2.2 − 1.2 = 1.0 equals the limit and passes,
    // so the limit is inclusive.
    QTest::newRow("peak-to-peak 1.2..2.2 at limit 1.0 passes")
        << kNone << 0.0 << 1.0 << V{1.2, 2.2, 1.7} << "";
    // Zero tolerance and a zero noise limit still pass equal readings that sit exactly on the
    // reference.
    QTest::newRow("tolerance 0, exact") << 10.0 << 0.0 << 0.0 << V{10.0, 10.0} << "";
    QTest::newRow("a tenth above") << 25.0 << 0.5 << 1.0 << V{25.6} << "通道7 超差 +0.6";
    QTest::newRow("a tenth below") << 25.0 << 0.5 << 1.0 << V{24.4} << "通道7 超差 -0.6";
    // The deviation is the mean minus the reference, with its sign. 28.1 and 28.3 average 28.2,
    // which is +3.2 from 25.0.
    QTest::newRow("far off") << 25.0 << 0.5 << 1.0 << V{28.1, 28.3} << "通道7 超差 +3.2";
    // 25.5 and 25.58 average 25.54. The text keeps both decimals instead of rounding to one.
    QTest::newRow("0.54 over 0.5 does not read +0.5")
        << 25.0 << 0.5 << 1.0 << V{25.5, 25.58} << "通道7 超差 +0.54";
    QTest::newRow("noisy") << kNone << 0.0 << 1.0 << V{10.0, 11.6, 10.5} << "通道7 波动 1.6 > 1.0";
    // The limit is printed as given, 1.05; the spread 11.1 − 10.0 reads 1.1.
    QTest::newRow("noisy against a finer limit")
        << kNone << 0.0 << 1.05 << V{10.0, 11.1} << "通道7 波动 1.1 > 1.05";
    // Both reasons are joined with a full-width semicolon, deviation first. 27.4 and 29.0 average
    // 28.2, a +3.2 deviation, with a spread of 1.6.
    QTest::newRow("off and noisy")
        << 25.0 << 0.5 << 1.0 << V{27.4, 29.0} << "通道7 超差 +3.2；通道7 波动 1.6 > 1.0";
    QTest::newRow("tolerance 0, a tenth off") << 10.0 << 0.0 << 1.0 << V{10.1} << "通道7 超差 +0.1";
    // With no values the channel fails with 无采样, whether or not it has a reference.
    QTest::newRow("no samples") << 25.0 << 0.5 << 1.0 << V{} << "通道7 无采样";
    QTest::newRow("no samples, no reference") << kNone << 0.0 << 1.0 << V{} << "通道7 无采样";
    // -10.4 and -10.2 average -10.3, within 0.5 of -10.0.
    QTest::newRow("negative readings") << -10.0 << 0.5 << 1.0 << V{-10.4, -10.2} << "";
}

void TestChannelJudge::judgeChannel() {
    QFETCH(double, reference);
    QFETCH(double, tolerance);
    QFETCH(double, noiseLimit);
    QFETCH(std::vector<double>, values);
    QFETCH(QString, reason);

    // Every row judges register 6, which is why all reasons name 通道7.
    const ChannelResult r =
        production::judgeChannel(channel(6, reference, tolerance), values, noiseLimit);
    QCOMPARE(r.reason, reason);
    QCOMPARE(r.pass, reason.isEmpty());
    QCOMPARE(r.reg, 6);
    QCOMPARE(r.samples, int(values.size()));
    QCOMPARE(r.reference.has_value(), !std::isnan(reference));
    QCOMPARE(r.tolerance, tolerance);
}

void TestChannelJudge::figures() {
    const ChannelResult r =
        production::judgeChannel(channel(0, 25.0, 0.5), {25.2, 24.8, 25.6, 24.9}, 1.0);
    // The mean is 100.5 / 4 = 25.125 and the spread 25.6 − 24.8 = 0.8, compared within 1e-9. The
    // channel passes although 25.6 alone lies beyond 25.0 ± 0.5: the mean is what is held to the
    // tolerance.
    QVERIFY(std::abs(r.mean - 25.125) < 1e-9);
    QCOMPARE(r.min, 24.8);
    QCOMPARE(r.max, 25.6);
    QVERIFY(std::abs(r.peakToPeak - 0.8) < 1e-9);
    QVERIFY(r.pass);
}

void TestChannelJudge::judgeModule_data() {
    QTest::addColumn<std::vector<ChannelResult>>("channels");
    QTest::addColumn<QString>("reason");  // empty: passes
    using C = std::vector<ChannelResult>;
    QTest::newRow("all pass") << C{judged(true, ""), judged(true, "")} << "";
    QTest::newRow("one fails") << C{judged(true, ""), judged(false, "通道2 超差 +1.0")}
                               << "通道2 超差 +1.0";
    // Failing channels' reasons are joined in channel order with a full-width semicolon; passing
    // channels add nothing.
    QTest::newRow("two fail, in channel order")
        << C{judged(false, "通道1 无采样"), judged(true, ""), judged(false, "通道3 波动 1.6 > 1.0")}
        << "通道1 无采样；通道3 波动 1.6 > 1.0";
    // A module with no channels fails with its own reason.
    QTest::newRow("no channels") << C{} << "没有测量任何通道";
}

void TestChannelJudge::judgeModule() {
    QFETCH(std::vector<ChannelResult>, channels);
    QFETCH(QString, reason);
    ModuleResult module;
    module.reason = "上一次的原因";  // the verdict replaces whatever was there
    module.channels = channels;
    production::judgeModule(module);
    // measured is set in every row, including the one with no channels.
    QVERIFY(module.measured);
    QCOMPARE(module.pass, reason.isEmpty());
    QCOMPARE(module.reason, reason);
}

QTEST_GUILESS_MAIN(TestChannelJudge)
#include "tst_channel_judge.moc"
