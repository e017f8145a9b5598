/*
 * Reads, checks and writes the JSON test plan. loadPlan refuses paths that are not regular files
 * and files over 1 MiB, then hands the bytes to parsePlan. parsePlan checks each known key's type
 * and range in a fixed order and stops at the first failure with a technician-facing message that
 * names the key. Keys it does not know are kept in otherKeys, on the plan and on each channel, so
 * planJson writes them back unchanged. savePlan serializes with planJson, parses the result again
 * so a saved plan is sure to load, and only then writes it.
 */
#include "production/test_plan.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace production {
namespace {

// A plan is a few kilobytes; anything far larger is not a plan and is not read into memory.
constexpr qint64 kMaxPlanBytes = 1 << 20;
// What a 16-bit signed register can show, in tenths.
constexpr double kLowestReading = -3276.8;
// The bounds are the register limits -32768 and 32767 divided by ten.
constexpr double kHighestReading = 3276.7;

// Both parsePlan and planJson use these names, so reading and writing agree, and the removal list
// near the end of parsePlan uses them too.
const QString kVersion = QStringLiteral("version");
const QString kName = QStringLiteral("name");
const QString kSamples = QStringLiteral("samples");
const QString kIntervalMs = QStringLiteral("interval_ms");
const QString kNoiseLimit = QStringLiteral("noise_limit");
const QString kNextStation = QStringLiteral("next_station");
const QString kBaud = QStringLiteral("baud");
const QString kChannels = QStringLiteral("channels");
const QString kRecord = QStringLiteral("record");
const QString kSerialRequired = QStringLiteral("serial_required");
const QString kRegister = QStringLiteral("register");
const QString kReference = QStringLiteral("reference");
const QString kTolerance = QStringLiteral("tolerance");

// Builds the message from the key, an optional space and the rule. For example, key "name" with
// rule "必须是文本" gives "测试计划中的 name 必须是文本". A channelKey ends in the full-width bracket, so it gets
// no space.
QString keyError(const QString& key, const QString& rule) {
    // No space after a closing full-width bracket, as Chinese text sets it.
    const bool bracket = key.endsWith(QStringLiteral("）"));
    return QStringLiteral("测试计划中的 %1%2%3")
        .arg(key, bracket ? QString() : QStringLiteral(" "), rule);
}

// The parser's own texts are English; a technician gets these.
QString syntaxProblem(QJsonParseError::ParseError error) {
    // Any code not listed here, and NoError, falls through to the generic text at the end.
    switch (error) {
        // Said after a member when neither a comma nor the end follows: usually a missing comma.
        case QJsonParseError::UnterminatedObject:
            return QStringLiteral("缺少逗号 , 或对象结尾的 }");
        case QJsonParseError::MissingNameSeparator:
            return QStringLiteral("键名后缺少冒号 :");
        case QJsonParseError::UnterminatedArray:
            return QStringLiteral("缺少逗号 , 或数组结尾的 ]");
        case QJsonParseError::MissingValueSeparator:
            return QStringLiteral("缺少逗号 ,");
        case QJsonParseError::IllegalValue:
            return QStringLiteral("无法识别的值");
        case QJsonParseError::TerminationByNumber:
            return QStringLiteral("文件在数字处意外结束");
        case QJsonParseError::IllegalNumber:
            return QStringLiteral("数字格式不正确");
        case QJsonParseError::IllegalEscapeSequence:
            return QStringLiteral("非法的转义序列");
        case QJsonParseError::IllegalUTF8String:
            return QStringLiteral("不是有效的 UTF-8 文本");
        case QJsonParseError::UnterminatedString:
            return QStringLiteral("字符串缺少结尾的引号");
        case QJsonParseError::MissingObject:
            return QStringLiteral("此处应为对象");
        case QJsonParseError::DeepNesting:
            return QStringLiteral("嵌套层数过多");
        case QJsonParseError::DocumentTooLarge:
            return QStringLiteral("文件过大");
        case QJsonParseError::GarbageAtEnd:
            return QStringLiteral("结尾有多余的内容");
        case QJsonParseError::NoError:
            break;
    }
    return QStringLiteral("格式错误");
}

// Line and column (from 1) of a byte offset, so an editor can jump there.
QString syntaxError(const QByteArray& json, const QJsonParseError& error) {
    const int offset = std::clamp(error.offset, 0, static_cast<int>(json.size()));
    const QByteArray before = json.left(offset);
    const int line = before.count('\n') + 1;
    const int column = QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size() + 1;
    return QStringLiteral("测试计划不是有效的 JSON：第 %1 行第 %2 列（偏移 %3）%4")
        .arg(line)
        .arg(column)
        .arg(offset)
        .arg(syntaxProblem(error.error));
}

// A JSON number that is a whole number within [min, max].
std::optional<int> wholeNumber(const QJsonValue& value, int min, int max) {
    // JSON numbers are doubles, so 2.0 is taken as 2, while 2.5, NaN and infinity are refused. The
    // range check comes before the cast, so the cast cannot overflow.
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < min || d > max) return std::nullopt;
    return static_cast<int>(d);
}

// Same checks as wholeNumber except that fractions are allowed.
std::optional<double> number(const QJsonValue& value, double min, double max) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < min || d > max) return std::nullopt;
    return d;
}

// The allowed baud rates, space-separated, for the baud error message.
QString bauds() {
    QStringList texts;
    for (int baud : kPlanBauds) texts << QString::number(baud);
    return texts.join(QLatin1Char(' '));
}

// "channels[2].register（第 3 个通道）": the key as written in the file, and the channel as
// counted by people.
QString channelKey(qsizetype index, const QString& member = {}) {
    // With no member the text is just "channels[2]（第 3 个通道）", which names the whole entry.
    return QStringLiteral("channels[%1]%2（第 %3 个通道）")
        .arg(index)
        .arg(member.isEmpty() ? QString() : QLatin1Char('.') + member)
        .arg(index + 1);
}

// A channel must have register. reference is optional. tolerance is required once reference is
// given and optional otherwise. Any other keys are kept as they are.
std::optional<PlanChannel> parseChannel(const QJsonValue& value, qsizetype index, QString* error) {
    if (!value.isObject()) {
        *error =
            keyError(channelKey(index), QStringLiteral("必须是一个对象，例如 {\"register\": 0}"));
        return std::nullopt;
    }
    QJsonObject object = value.toObject();
    PlanChannel channel;
    const auto reg = wholeNumber(object.value(kRegister), 0, kMaxChannelRegister);
    // A channel may not use the station or baud register; those two registers are not
    // measurements.
    if (!reg || *reg == kStationRegister || *reg == kBaudRegister) {
        *error = keyError(
            channelKey(index, kRegister),
            QStringLiteral("必须是 0～13 之间的整数，且不能是 4 或 5（站号和波特率寄存器）"));
        return std::nullopt;
    }
    channel.reg = *reg;
    if (object.contains(kReference)) {
        const auto reference = number(object.value(kReference), kLowestReading, kHighestReading);
        if (!reference) {
            *error = keyError(channelKey(index, kReference),
                              QStringLiteral("必须是 -3276.8～3276.7 之间的数"));
            return std::nullopt;
        }
        channel.reference = reference;
    }
    if (object.contains(kTolerance)) {
        // The upper bound of 1e9 only stands for "any size"; in effect the rule is "not negative
        // and finite".
        const auto tolerance = number(object.value(kTolerance), 0.0, 1e9);
        if (!tolerance) {
            *error = keyError(channelKey(index, kTolerance), QStringLiteral("必须是不小于 0 的数"));
            return std::nullopt;
        }
        channel.tolerance = *tolerance;
    } else if (channel.reference) {
        // No silent default: a tolerance of 0 fails every real channel, a guessed one passes bad
        // ones.
        *error = keyError(channelKey(index, kTolerance),
                          QStringLiteral("缺失：有 reference 的通道必须给出 tolerance"));
        return std::nullopt;
    }
    // Once the known keys are removed, otherKeys holds only unknown ones; planJson inserts the
    // known ones again on top of them.
    object.remove(kRegister);
    object.remove(kReference);
    object.remove(kTolerance);
    channel.otherKeys = object;
    return channel;
}

}  // namespace

// Every register from 0 to kMaxChannelRegister except the station and baud registers, each with no
// reference and the default tolerance.
std::vector<PlanChannel> TestPlan::defaultChannels() {
    std::vector<PlanChannel> channels;
    for (int reg = 0; reg <= kMaxChannelRegister; ++reg)
        if (reg != kStationRegister && reg != kBaudRegister) {
            PlanChannel channel;
            channel.reg = reg;
            channels.push_back(channel);
        }
    return channels;
}

// On the first failure the result is returned with error set and no plan. plan is set only when
// every present key passed.
PlanLoad parsePlan(const QByteArray& json) {
    PlanLoad load;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        load.error = syntaxError(json, parseError);
        return load;
    }
    if (!document.isObject()) {
        load.error = QStringLiteral("测试计划必须是一个 JSON 对象（以 { 开头）");
        return load;
    }
    QJsonObject object = document.object();
    TestPlan plan;

    // A missing version, one of the wrong type and any other number all give nullopt or a
    // different value, so all three get the same message.
    if (wholeNumber(object.value(kVersion), kPlanVersion, kPlanVersion) != kPlanVersion) {
        load.error = keyError(kVersion, QStringLiteral("必须是 1"));
        return load;
    }
    if (object.contains(kName)) {
        if (!object.value(kName).isString()) {
            load.error = keyError(kName, QStringLiteral("必须是文本"));
            return load;
        }
        plan.name = object.value(kName).toString();
    }
    // key is a reference to the constant itself, so the check for next_station below can compare
    // addresses.
    struct WholeKey {
        const QString& key;
        int* target;
        int min, max;
    };
    // The top station, 247, is the same value as SqlTestRecord::kLastStation.
    const WholeKey wholeKeys[] = {{kSamples, &plan.samples, 1, kMaxSamples},
                                  {kIntervalMs, &plan.intervalMs, 0, kMaxIntervalMs},
                                  {kNextStation, &plan.nextStation, kFirstPlanStation, 247}};
    // An absent key leaves the plan's member at its initial value.
    for (const WholeKey& k : wholeKeys) {
        if (!object.contains(k.key)) continue;
        const auto value = wholeNumber(object.value(k.key), k.min, k.max);
        if (!value) {
            // The factory station is named: "1" looks like a fine first number otherwise.
            const QString why = &k.key == &kNextStation ? QStringLiteral("（1 是新模块出厂时的站号）") : QString();
            load.error = keyError(k.key, QStringLiteral("必须是 %1～%2 之间的整数%3").arg(k.min).arg(k.max).arg(why));
            return load;
        }
        *k.target = *value;
    }
    if (object.contains(kNoiseLimit)) {
        const auto limit = number(object.value(kNoiseLimit), 0.0, 1e9);
        if (!limit) {
            load.error = keyError(kNoiseLimit, QStringLiteral("必须是不小于 0 的数"));
            return load;
        }
        plan.noiseLimit = *limit;
    }
    if (object.contains(kBaud)) {
        // The value is first read as any whole number, so the message for a wrong baud can list
        // the allowed rates instead of a range.
        const auto baud = wholeNumber(object.value(kBaud), 0, 1 << 30);
        if (!baud || std::find(std::begin(kPlanBauds), std::end(kPlanBauds), *baud) ==
                         std::end(kPlanBauds)) {
            load.error = keyError(kBaud, QStringLiteral("必须是 %1 之一").arg(bauds()));
            return load;
        }
        plan.baud = *baud;
    }
    if (object.contains(kChannels)) {
        const QJsonValue value = object.value(kChannels);
        // An absent key keeps the plan's initial channels, but a key that is present must hold at
        // least one channel.
        if (!value.isArray() || value.toArray().isEmpty()) {
            load.error = keyError(kChannels, QStringLiteral("必须是至少含一个通道的数组"));
            return load;
        }
        const QJsonArray array = value.toArray();
        // A channel list given in the file replaces the initial one entirely; it is not added to
        // it.
        plan.channels.clear();
        for (qsizetype i = 0; i < array.size(); ++i) {
            auto channel = parseChannel(array.at(i), i, &load.error);
            if (!channel) return load;
            // A register may appear only once. Example: registers 0, 2, 0 fail at i = 2, where
            // same is index 0, so the message says "channels[2].register（第 3 个通道）… 寄存器 0 已是第 1
            // 个通道".
            const auto same =
                std::find_if(plan.channels.begin(), plan.channels.end(),
                             [&](const PlanChannel& c) { return c.reg == channel->reg; });
            if (same != plan.channels.end()) {
                load.error = keyError(channelKey(i, kRegister),
                                      QStringLiteral("重复：寄存器 %1 已是第 %2 个通道")
                                          .arg(channel->reg)
                                          .arg(same - plan.channels.begin() + 1));
                return load;
            }
            plan.channels.push_back(std::move(*channel));
        }
    }
    if (object.contains(kRecord)) {
        if (!object.value(kRecord).isString()) {
            load.error = keyError(
                kRecord, QStringLiteral("必须是文本（SQLite 文件路径或 postgresql:// 地址）"));
            return load;
        }
        plan.record = object.value(kRecord).toString();
    }
    if (object.contains(kSerialRequired)) {
        if (!object.value(kSerialRequired).isBool()) {
            load.error = keyError(kSerialRequired, QStringLiteral("必须是 true 或 false"));
            return load;
        }
        plan.serialRequired = object.value(kSerialRequired).toBool();
    }

    // Once every known key is removed, only unknown keys are left in otherKeys for planJson to
    // carry through.
    for (const QString& key : {kVersion, kName, kSamples, kIntervalMs, kNoiseLimit, kNextStation,
                               kBaud, kChannels, kRecord, kSerialRequired})
        object.remove(key);
    plan.otherKeys = object;
    load.plan = std::move(plan);
    return load;
}

PlanLoad loadPlan(const QString& path) {
    // Asked before opening: opening a FIFO waits for a writer, reading a pipe for its end.
    const QFileInfo info(path);
    // A path that does not exist goes on to open(), which fails and reports its own error text.
    if (info.exists() && !info.isFile()) {
        PlanLoad load;
        load.error = QStringLiteral("测试计划 %1 不是普通文件（%2），不读取").arg(path,
            info.isDir() ? QStringLiteral("是文件夹") : QStringLiteral("设备、管道或 FIFO"));
        return load;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PlanLoad load;
        load.error = QStringLiteral("无法打开测试计划 %1：%2").arg(path, file.errorString());
        return load;
    }
    // Read, not asked for its size: a file that grows as it is read is still cut off.
    const QByteArray json = file.read(kMaxPlanBytes + 1);
    if (json.size() > kMaxPlanBytes) {
        PlanLoad load;
        load.error = QStringLiteral("测试计划 %1 过大（超过 1 MB），不像是测试计划").arg(path);
        return load;
    }
    return parsePlan(json);
}

// The object starts from otherKeys, so unknown keys survive a load-and-save round trip. name is
// always written, even when empty; record and serial_required are written only when they are not
// empty or false.
QByteArray planJson(const TestPlan& plan) {
    QJsonObject object = plan.otherKeys;
    object.insert(kVersion, plan.version);
    object.insert(kName, plan.name);
    object.insert(kSamples, plan.samples);
    object.insert(kIntervalMs, plan.intervalMs);
    object.insert(kNoiseLimit, plan.noiseLimit);
    object.insert(kNextStation, plan.nextStation);
    object.insert(kBaud, plan.baud);
    QJsonArray channels;
    for (const PlanChannel& channel : plan.channels) {
        QJsonObject c = channel.otherKeys;
        c.insert(kRegister, channel.reg);
        if (channel.reference) c.insert(kReference, *channel.reference);
        // A tolerance kept without a reference (the reference was taken away) is written back too.
        if (channel.reference || channel.tolerance != 0.0) c.insert(kTolerance, channel.tolerance);
        channels.append(c);
    }
    object.insert(kChannels, channels);
    if (!plan.record.isEmpty()) object.insert(kRecord, plan.record);
    if (plan.serialRequired) object.insert(kSerialRequired, true);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool savePlan(const TestPlan& plan, const QString& path, QString* error) {
    const QByteArray json = planJson(plan);
    // A plan this tool would refuse to load is not written, so a saved plan always loads.
    const PlanLoad check = parsePlan(json);
    if (!check.plan) {
        if (error) *error = check.error;
        return false;
    }
    // QSaveFile replaces the target only on commit(), so a failed or short write leaves the
    // previous plan in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        // error may be null here, unlike the parse helpers, which write through their error
        // pointer unconditionally.
        if (error) *error = QStringLiteral("无法保存测试计划 %1：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace production
