#pragma once
// A production test plan: which registers are channels, what each must read, how many samples
// and how far apart, and what every module is given. A JSON file that the production window
// edits and people also write by hand, so its keys are fixed; keys this version does not know
// are kept and written back.
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace production {

// What a plan may hold; the window's entries use the same bounds.
inline constexpr int kPlanVersion = 1;
inline constexpr int kMaxSamples = 1000;
inline constexpr int kMaxIntervalMs = 60000;
inline constexpr int kMaxChannelRegister = 13;
inline constexpr int kStationRegister = 4;
inline constexpr int kBaudRegister = 5;
// A new module answers at station 1, 9600 baud; the stations given start above it. A module
// that answers at any other station or baud has been commissioned before.
inline constexpr int kFactoryStation = 1;
inline constexpr int kFactoryBaud = 9600;
inline constexpr int kFirstPlanStation = 2;
// The bauds the module takes (register 5); it keeps one 16-bit value, so nothing above 57600,
// and it has no setting below 4800.
inline constexpr int kPlanBauds[] = {4800, 9600, 19200, 38400, 57600};

// One channel: a register (0–13) and, when it has one, the value it must read (in the unit the
// window shows, tenths of the register value) within a tolerance. A channel without a
// reference is judged for noise only.
struct PlanChannel {
    int reg = 0;
    std::optional<double> reference;
    double tolerance = 0.0;
    // Keys of this channel that this version does not know, kept as they were.
    QJsonObject otherKeys;

    bool operator==(const PlanChannel&) const = default;
};

struct TestPlan {
    int version = 1;
    QString name;
    int samples = 20;
    int intervalMs = 50;
    double noiseLimit = 1.0;  // the largest peak-to-peak allowed, shown unit
    // Where the stations given to modules start counting: never 1, where every factory module
    // answers, or a module given it could not be told from a new one.
    int nextStation = kFirstPlanStation;
    int baud = 19200;         // the baud every module is given
    std::vector<PlanChannel> channels = defaultChannels();
    // Optional "record": an SQLite file or a postgresql:// address shared by several benches.
    QString record;
    // Every module must have its serial number typed or scanned before it starts.
    bool serialRequired = false;
    // Keys this version does not know, kept as they were.
    QJsonObject otherKeys;

    bool operator==(const TestPlan&) const = default;

    // The 12 analog channels: registers 0–3 and 6–13 (4 and 5 are the module's station and baud).
    static std::vector<PlanChannel> defaultChannels();
};

// A plan, or why not: `error` names the key that is wrong, in the tool's language.
struct PlanLoad {
    std::optional<TestPlan> plan;
    QString error;
};

PlanLoad parsePlan(const QByteArray& json);
// Read only from a regular file: a FIFO, a pipe or a device would hold the reader for ever.
PlanLoad loadPlan(const QString& path);
QByteArray planJson(const TestPlan& plan);
// Written whole or not at all.
bool savePlan(const TestPlan& plan, const QString& path, QString* error);

}  // namespace production
