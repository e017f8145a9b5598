// Test plans: what a file may say, the message that names a wrong key, and files that survive
// a save and a load unchanged, keys this version does not know included.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "production/serial_number.h"
#include "production/test_plan.h"

#include <sys/stat.h>

using production::PlanChannel;
using production::TestPlan;

namespace {

// A plan with every key set; tests replace one key at a time.
const char* const kFull = R"({
  "version": 1, "name": "出厂测试", "samples": 20, "interval_ms": 50, "noise_limit": 1.0,
  "next_station": 10, "baud": 19200, "serial_required": true,
  "channels": [{"register": 0, "reference": 25.0, "tolerance": 0.5}, {"register": 1}],
  "record": "records/line1.sqlite"
})";

QByteArray withKey(const QString& key, const QByteArray& valueJson) {
    QByteArray json = kFull;
    const int at = json.indexOf("\"" + key.toUtf8() + "\"");
    if (at >= 0) {
        // Replace the value up to the next top-level separator.
        const int colon = json.indexOf(':', at);
        int end = colon + 1, depth = 0;
        for (; end < json.size(); ++end) {
            const char c = json[end];
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') {
                if (depth == 0) break;
                --depth;
            }
            if (c == ',' && depth == 0) break;
        }
        json.replace(colon + 1, end - colon - 1, " " + valueJson);
    }
    return json;
}

QByteArray withoutKey(const QString& key) {
    QJsonObject o = QJsonDocument::fromJson(kFull).object();
    o.remove(key);
    return QJsonDocument(o).toJson();
}

PlanChannel referenced(int reg, double reference, double tolerance) {
    PlanChannel c;
    c.reg = reg;
    c.reference = reference;
    c.tolerance = tolerance;
    return c;
}

}  // namespace

class TestTestPlan : public QObject {
    Q_OBJECT

private slots:
    void readsEveryKey();
    void defaultsWhenAbsent();
    void rejects_data();
    void rejects();
    void namesLineOfSyntaxError_data();
    void namesLineOfSyntaxError();
    void roundTrip_data();
    void roundTrip();
    void savesWholeOrNothing();
    void refusesToSaveBadPlan();
    void loadNamesMissingFile();
    void deviceIsNoPlan_data();
    void deviceIsNoPlan();
    void serialNumbers_data();
    void serialNumbers();
};

void TestTestPlan::readsEveryKey() {
    const auto load = production::parsePlan(kFull);
    QVERIFY2(load.plan, qPrintable(load.error));
    const TestPlan& p = *load.plan;
    QCOMPARE(p.version, 1);
    QCOMPARE(p.name, "出厂测试");
    QCOMPARE(p.samples, 20);
    QCOMPARE(p.intervalMs, 50);
    QCOMPARE(p.noiseLimit, 1.0);
    QCOMPARE(p.nextStation, 10);
    QCOMPARE(p.baud, 19200);
    QCOMPARE(p.record, "records/line1.sqlite");
    QVERIFY(p.serialRequired);
    QCOMPARE(p.channels.size(), 2u);
    QVERIFY(p.channels[0] == referenced(0, 25.0, 0.5));
    QCOMPARE(p.channels[1].reg, 1);
    QVERIFY(!p.channels[1].reference);
    QVERIFY(p.otherKeys.isEmpty());
}

void TestTestPlan::defaultsWhenAbsent() {
    // A UTF-8 byte order mark, as Windows Notepad writes, is fine.
    const auto load = production::parsePlan("\xEF\xBB\xBF{\"version\": 1}");
    QVERIFY2(load.plan, qPrintable(load.error));
    QVERIFY(*load.plan == TestPlan{});
    std::vector<int> regs;
    for (const PlanChannel& c : load.plan->channels) {
        regs.push_back(c.reg);
        QVERIFY(!c.reference);
    }
    QCOMPARE(regs, (std::vector<int>{0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13}));
}

void TestTestPlan::rejects_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    const QString samples = "测试计划中的 samples 必须是 1～1000 之间的整数";
    QTest::newRow("samples 0") << withKey("samples", "0") << samples;
    QTest::newRow("samples 1001") << withKey("samples", "1001") << samples;
    QTest::newRow("samples 2.5") << withKey("samples", "2.5") << samples;
    QTest::newRow("samples as text") << withKey("samples", "\"20\"") << samples;
    const QString interval = "测试计划中的 interval_ms 必须是 0～60000 之间的整数";
    QTest::newRow("interval -1") << withKey("interval_ms", "-1") << interval;
    QTest::newRow("interval 60001") << withKey("interval_ms", "60001") << interval;
    const QString noise = "测试计划中的 noise_limit 必须是不小于 0 的数";
    QTest::newRow("noise limit negative") << withKey("noise_limit", "-0.1") << noise;
    QTest::newRow("noise limit null") << withKey("noise_limit", "null") << noise;
    const QString station = "测试计划中的 next_station 必须是 2～247 之间的整数（1 是新模块出厂时的站号）";
    QTest::newRow("next station 0") << withKey("next_station", "0") << station;
    // A module given the factory station could not be told from a new one.
    QTest::newRow("next station 1, the factory's") << withKey("next_station", "1") << station;
    QTest::newRow("next station 248") << withKey("next_station", "248") << station;
    const QString baud = "测试计划中的 baud 必须是 4800 9600 19200 38400 57600 之一";
    // The module has no setting below 4800: such a plan would fail every module at its write.
    QTest::newRow("baud 1200") << withKey("baud", "1200") << baud;
    QTest::newRow("baud 2400") << withKey("baud", "2400") << baud;
    QTest::newRow("serial_required as text") << withKey("serial_required", "\"yes\"")
                                             << "测试计划中的 serial_required 必须是 true 或 false";
    QTest::newRow("baud 115200") << withKey("baud", "115200") << baud;
    QTest::newRow("baud 9601") << withKey("baud", "9601") << baud;
    QTest::newRow("baud as text") << withKey("baud", "\"19200\"") << baud;
    QTest::newRow("version 2") << withKey("version", "2") << "测试计划中的 version 必须是 1";
    QTest::newRow("no version") << withoutKey("version") << "测试计划中的 version 必须是 1";
    QTest::newRow("name a number") << withKey("name", "7") << "测试计划中的 name 必须是文本";
    QTest::newRow("record a number")
        << withKey("record", "1")
        << "测试计划中的 record 必须是文本（SQLite 文件路径或 postgresql:// 地址）";
    const QString channels = "测试计划中的 channels 必须是至少含一个通道的数组";
    QTest::newRow("channels an object") << withKey("channels", "{}") << channels;
    QTest::newRow("channels empty") << withKey("channels", "[]") << channels;

    const QString second = "测试计划中的 channels[1]（第 2 个通道）";
    const QString reg =
        "测试计划中的 channels[1].register（第 2 个通道）必须是 0～13 之间的整数，且不能是 4 或 "
        "5（站号和波特率寄存器）";
    QTest::newRow("channel a number") << withKey("channels", "[{\"register\": 0}, 3]")
                                      << second + "必须是一个对象，例如 {\"register\": 0}";
    for (const char* r : {"4", "5", "14", "-1", "1.5", "\"2\""})
        QTest::addRow("register %s", r)
            << withKey("channels", "[{\"register\": 0}, {\"register\": " + QByteArray(r) + "}]")
            << reg;
    QTest::newRow("register missing")
        << withKey("channels", "[{\"register\": 0}, {\"reference\": 1, \"tolerance\": 1}]") << reg;
    QTest::newRow("register twice")
        << withKey("channels", "[{\"register\": 3}, {\"register\": 3}]")
        << "测试计划中的 channels[1].register（第 2 个通道）重复：寄存器 3 已是第 1 个通道";
    QTest::newRow("reference as text")
        << withKey(
               "channels",
               "[{\"register\": 0}, {\"register\": 1, \"reference\": \"25\", \"tolerance\": 1}]")
        << "测试计划中的 channels[1].reference（第 2 个通道）必须是 -3276.8～3276.7 之间的数";
    QTest::newRow("reference beyond a register")
        << withKey(
               "channels",
               "[{\"register\": 0}, {\"register\": 1, \"reference\": 3276.8, \"tolerance\": 1}]")
        << "测试计划中的 channels[1].reference（第 2 个通道）必须是 -3276.8～3276.7 之间的数";
    QTest::newRow("tolerance negative")
        << withKey("channels",
                   "[{\"register\": 0}, {\"register\": 1, \"reference\": 25, \"tolerance\": -0.5}]")
        << "测试计划中的 channels[1].tolerance（第 2 个通道）必须是不小于 0 的数";
    QTest::newRow("reference without tolerance")
        << withKey("channels", "[{\"register\": 0}, {\"register\": 1, \"reference\": 25}]")
        << "测试计划中的 channels[1].tolerance（第 2 个通道）缺失：有 reference 的通道必须给出 "
           "tolerance";
    QTest::newRow("an array, not an object")
        << QByteArray("[1, 2]") << "测试计划必须是一个 JSON 对象（以 { 开头）";
}

void TestTestPlan::rejects() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const auto load = production::parsePlan(json);
    QVERIFY(!load.plan);
    QCOMPARE(load.error, error);
}

void TestTestPlan::namesLineOfSyntaxError_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing comma")
        << QByteArray("{\n  \"version\": 1\n  \"samples\": 3\n}")
        << "测试计划不是有效的 JSON：第 3 行第 4 列（偏移 20）缺少逗号 , 或对象结尾的 }";
    QTest::newRow("counts characters, not bytes, in a Chinese line")
        << QByteArray("{\"version\": 1,\n \"name\": \"出厂\" x}")
        << "测试计划不是有效的 JSON：第 2 行第 16 列（偏移 34）缺少逗号 , 或对象结尾的 }";
    QTest::newRow("empty file") << QByteArray()
                                << "测试计划不是有效的 JSON：第 1 行第 1 列（偏移 0）无法识别的值";
    QTest::newRow("cut short")
        << QByteArray("{\"version\": 1,\n\"channels\": [")
        << "测试计划不是有效的 JSON：第 2 行第 14 列（偏移 28）缺少逗号 , 或数组结尾的 ]";
}

void TestTestPlan::namesLineOfSyntaxError() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const auto load = production::parsePlan(json);
    QVERIFY(!load.plan);
    QCOMPARE(load.error, error);
}

void TestTestPlan::roundTrip_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("every key") << QByteArray(kFull);
    QTest::newRow("defaults") << QByteArray("{\"version\": 1}");
    QTest::newRow("unknown keys, top and in a channel")
        << QByteArray(R"({"version": 1, "station_label": {"printer": "ZD420", "copies": 2},
                         "notes": ["新线体", 3.25, null, true], "samples": 1000, "interval_ms": 0,
                         "channels": [{"register": 13, "reference": -3276.8, "tolerance": 0.05,
                                       "label": "温度", "limit_extra": 7}]})");
    QTest::newRow("fine reference and tolerance")
        << QByteArray(R"({"version": 1, "noise_limit": 0.15, "baud": 57600, "next_station": 247,
                         "channels": [{"register": 2, "reference": 0.1, "tolerance": 0.3},
                                      {"register": 3, "reference": 3276.7, "tolerance": 0}]})");
    QTest::newRow("tolerance kept after its reference was taken away")
        << QByteArray(R"({"version": 1, "channels": [{"register": 6, "tolerance": 0.5}]})");
    QTest::newRow("postgresql record") << QByteArray(
        R"({"version": 1, "record": "postgresql://line:secret@db.local:5432/production"})");
}

void TestTestPlan::roundTrip() {
    QFETCH(QByteArray, json);
    const auto first = production::parsePlan(json);
    QVERIFY2(first.plan, qPrintable(first.error));
    const QByteArray written = production::planJson(*first.plan);
    const auto second = production::parsePlan(written);
    QVERIFY2(second.plan, qPrintable(second.error + "\n" + written));
    QVERIFY2(*second.plan == *first.plan, written.constData());
    // Every key the file had is still there, with its value.
    const QJsonObject before = QJsonDocument::fromJson(json).object();
    const QJsonObject after = QJsonDocument::fromJson(written).object();
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + "\n" + written));
}

void TestTestPlan::savesWholeOrNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath("plan.json");
    TestPlan plan = *production::parsePlan(kFull).plan;
    plan.otherKeys.insert("operator_hint", "扫码后开始");
    QString error;
    QVERIFY2(production::savePlan(plan, path, &error), qPrintable(error));
    const auto loaded = production::loadPlan(path);
    QVERIFY2(loaded.plan, qPrintable(loaded.error));
    QVERIFY(*loaded.plan == plan);

    // Into a folder that is not there: an error, and nothing written anywhere.
    const QString missing = dir.filePath("no/such/plan.json");
    QVERIFY(!production::savePlan(plan, missing, &error));
    QVERIFY(error.contains(QDir::toNativeSeparators(missing)) || error.contains(missing));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"plan.json"});
}

void TestTestPlan::refusesToSaveBadPlan() {
    QTemporaryDir dir;
    const QString path = dir.filePath("plan.json");
    QString error;
    QVERIFY(production::savePlan(TestPlan{}, path, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();

    TestPlan bad;
    bad.samples = 0;
    QVERIFY(!production::savePlan(bad, path, &error));
    QCOMPARE(error, "测试计划中的 samples 必须是 1～1000 之间的整数");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), good);
}

void TestTestPlan::loadNamesMissingFile() {
    const auto load = production::loadPlan("/nonexistent/plan.json");
    QVERIFY(!load.plan);
    QVERIFY2(load.error.startsWith("无法打开测试计划 /nonexistent/plan.json"),
             qPrintable(load.error));
}

// Only a regular file is read: opening a FIFO waits for a writer, and a device or a pipe may
// never end. Each is refused before it is opened, by name.
void TestTestPlan::deviceIsNoPlan_data() {
    QTest::addColumn<QString>("path");  // FIFO: a FIFO made for the test, with no writer
    QTest::newRow("a device") << QStringLiteral("/dev/zero");
    QTest::newRow("a FIFO nobody writes") << QStringLiteral("FIFO");
    QTest::newRow("a folder") << QStringLiteral("/tmp");
}

void TestTestPlan::deviceIsNoPlan() {
    QFETCH(QString, path);
    QTemporaryDir dir;
    if (path == QLatin1String("FIFO")) {
        path = dir.filePath(QStringLiteral("plan.json"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    const production::PlanLoad load = production::loadPlan(path);
    QVERIFY(!load.plan);
    QVERIFY2(load.error.startsWith(QStringLiteral("测试计划 %1 不是普通文件").arg(path)), qPrintable(load.error));
}

void TestTestPlan::serialNumbers_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("problem");  // empty: taken
    QTest::newRow("scanner's usual") << QStringLiteral("TV-0042") << QString();
    QTest::newRow("Chinese letters") << QStringLiteral("模块-甲-7") << QString();
    QTest::newRow("64 characters") << QString(64, QLatin1Char('7')) << QString();
    QTest::newRow("65 characters") << QString(65, QLatin1Char('7')) << QStringLiteral("序列号过长（65 个字符，最多 64 个）");
    QTest::newRow("1000 characters") << QString(1000, QLatin1Char('7')) << QStringLiteral("序列号过长（1000 个字符");
    QTest::newRow("a line break inside") << QStringLiteral("TV\n0042") << QStringLiteral("第 3 个字符（U+000A）");
    QTest::newRow("right-to-left override") << QStringLiteral("TV\u202E2400") << QStringLiteral("第 3 个字符（U+202E）");
    QTest::newRow("a space inside") << QStringLiteral("TV 0042") << QStringLiteral("第 3 个字符（U+0020）");
    QTest::newRow("a zero-width space") << QStringLiteral("TV\u200B42") << QStringLiteral("U+200B");
    // Counted in characters, not UTF-16 units: 64 characters outside the first plane pass.
    QTest::newRow("64 emoji-plane characters") << QString::fromUcs4(std::u32string(64, U'\U00020000').c_str(), 64) << QString();
}

void TestTestPlan::serialNumbers() {
    QFETCH(QString, serial);
    QFETCH(QString, problem);
    const QString said = production::serialNumberProblem(serial);
    if (problem.isEmpty()) QVERIFY2(said.isEmpty(), qPrintable(said));
    else QVERIFY2(said.contains(problem), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestTestPlan)
#include "tst_test_plan.moc"
