#pragma once
// What one module's production test found: the values a report, the record and the window
// all show.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace production {

// One channel over the samples taken, in the unit the window shows.
struct ChannelResult {
    int reg = 0;
    std::optional<double> reference;
    double tolerance = 0.0;
    int samples = 0;
    double mean = 0.0, min = 0.0, max = 0.0, peakToPeak = 0.0;
    bool pass = false;
    // Cancelled after its new station and baud were written: kept so that the record says where
    // the module now answers.
    bool cancelled = false;
    QString reason;  // empty when it passed: "通道7 超差 +3.2", "通道3 波动 1.6 > 1.0"
};

// A module found already commissioned (its registers 4 and 5 said a station or baud other than
// the factory's) and tested again: at its own station and baud with nothing written (Keep), or
// given the next station and the plan's baud as a new module is (Renew). A new module is None.
enum class Retest { None, Keep, Renew };

struct ModuleResult {
    QDateTime started, finished;
    QString operatorName, planName, port, bench;
    QString serialNumber;  // typed or scanned at the bench; empty when none was given
    int oldStation = -1, oldBaud = -1;  // as found; -1 when the step was not reached
    int newStation = -1, newBaud = -1;  // as given; -1 when no station was given
    // The module reached the judgement: its verdict comes from its channels. Otherwise a step
    // failed first and `reason` says which.
    bool measured = false;
    bool pass = false;
    // Cancelled after its new station and baud were written: kept so that the record says where
    // the module now answers.
    bool cancelled = false;
    // Where the module answers: it is said to have moved only once it confirmed its new
    // settings (the write was answered, or a read at the new settings was); a write that went
    // out unanswered may or may not have reached it.
    enum class Answers { AtOld, AtEither, AtNew };
    Answers answers = Answers::AtOld;
    Retest retest = Retest::None;
    QString reason;  // the failing channels or the failed step, in the tool's language
    // What the plan asked for, so the report's peak-to-peak column can be judged from it alone.
    int plannedSamples = 0;
    int intervalMs = 0;
    double noiseLimit = 0.0;
    std::vector<ChannelResult> channels;
};

// Where the module answers now, in the tool's language: "站号 10、波特率 19200" once it
// confirmed its new settings, both when the write went out unanswered, its old ones when
// nothing reached it.
QString whereItAnswers(const ModuleResult& module);

// "keep", "renew", or empty for a new module: the word the command line and the record use.
QString retestWord(Retest retest);
// The word back; anything else is a new module.
Retest retestFromWord(const QString& word);
// What a retest did, in the tool's language: "保留原站号，未写入新地址" or
// "重新分配站号（原为站号 2、波特率 19200）"; empty for a new module.
QString retestText(const ModuleResult& module);

}  // namespace production
