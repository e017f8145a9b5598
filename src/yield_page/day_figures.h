#pragma once
// What the yield page shows for one day, as values: the record's reader fills them, the page
// and its JSON only format them.
#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace yield_page {

// Modules with a verdict (cancelled ones are not counted), and of them each serial number's
// first test of the day: the first-pass yield is firstPassed / firstTested.
struct Tally {
    int tested = 0, passed = 0, firstTested = 0, firstPassed = 0;
    int failed() const { return tested - passed; }
    // nullopt when nothing was tested first that day.
    std::optional<double> firstPassYield() const {
        if (firstTested <= 0) return std::nullopt;
        return static_cast<double>(firstPassed) / firstTested;
    }
};

// One bench or one operator.
struct GroupTally {
    QString name;
    Tally tally;
};

struct HourCount {
    int hour = 0;  // 0..23, the bench's local time
    int tested = 0, passed = 0;
};

struct ReasonCount {
    QString reason;
    int count = 0;  // failed modules
};

struct ChannelCount {
    int reg = 0;
    int count = 0;  // failed modules whose channel failed
};

struct DayFigures {
    QDate date;
    Tally total;
    std::vector<GroupTally> byBench, byOperator;
    std::vector<HourCount> byHour;  // all 24 hours, in order
    std::vector<ReasonCount> byReason;
    std::vector<ChannelCount> byChannel;
};

// A failed module's reason as it is counted: the channel parts by what went wrong ("超差",
// "波动", "无采样"; the channel is counted apart), a failed step by its own text. A module counts
// once per kind, however many channels share it.
QStringList reasonKinds(const QString& reason);

// Failed modules' reasons with how many modules gave each exact text, folded into kinds, most
// frequent first (ties by name, so the order is stable).
std::vector<ReasonCount> foldReasons(const std::vector<ReasonCount>& exactReasons);

}  // namespace yield_page
