/*
 * Builds the JSON forms of the day's figures and of one module, mirroring what the HTML page
 * shows. putTally writes a tally's counts as flat keys into the object it is given; dayJson uses
 * it for the total and, via groupsJson, for each bench and operator. Values that are not known
 * become JSON null rather than a sentinel number or a missing key.
 */
#include "yield_page/page_json.h"

#include "production/channel_judge.h"

namespace yield_page {

namespace {

// The yield is null when nothing was tested first; otherwise it is a fraction between 0 and 1, not
// a percentage.
QJsonValue yieldValue(const Tally& tally) {
    const auto yield = tally.firstPassYield();
    return yield ? QJsonValue(*yield) : QJsonValue();
}

// Writes the keys straight into the caller's object, so a total or group sits beside its name or
// date rather than nested. The failed count is derived from tested minus passed.
void putTally(QJsonObject& o, const Tally& tally) {
    o.insert(QStringLiteral("tested"), tally.tested);
    o.insert(QStringLiteral("passed"), tally.passed);
    o.insert(QStringLiteral("failed"), tally.failed());
    o.insert(QStringLiteral("first_tested"), tally.firstTested);
    o.insert(QStringLiteral("first_passed"), tally.firstPassed);
    o.insert(QStringLiteral("first_pass_yield"), yieldValue(tally));
}

// Each group object names its group under the given key, "operator" or "bench", followed by its
// tally keys.
QJsonArray groupsJson(const std::vector<GroupTally>& groups, const char* key) {
    QJsonArray list;
    for (const GroupTally& group : groups) {
        QJsonObject o;
        o.insert(QLatin1String(key), group.name);
        putTally(o, group.tally);
        list.append(o);
    }
    return list;
}

}  // namespace

// Cancelled is checked first, so a cancelled test reads CANCELLED whatever its pass flag holds.
QString verdictWord(const production::TestRecord::HistoryEntry& module) {
    if (module.cancelled) return QStringLiteral("CANCELLED");
    return module.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

// Builds the same /report/<id>.<ext> path the HTML list links to.
QString reportLink(const production::TestRecord::HistoryEntry& module, const char* extension) {
    return QStringLiteral("/report/%1.%2").arg(module.id).arg(QLatin1String(extension));
}

QJsonObject dayJson(const DayFigures& figures) {
    QJsonObject o;
    o.insert(QStringLiteral("date"), figures.date.toString(Qt::ISODate));
    putTally(o, figures.total);
    QJsonArray reasons;
    for (const ReasonCount& r : figures.byReason)
        reasons.append(
            QJsonObject{{QStringLiteral("reason"), r.reason}, {QStringLiteral("count"), r.count}});
    o.insert(QStringLiteral("by_reason"), reasons);
    QJsonArray channels;
    for (const ChannelCount& c : figures.byChannel)
        channels.append(QJsonObject{{QStringLiteral("channel"), production::channelName(c.reg)},
                                    {QStringLiteral("reg"), c.reg},
                                    {QStringLiteral("count"), c.count}});
    o.insert(QStringLiteral("by_channel"), channels);
    QJsonArray hours;
    // Hours are written as given; the HTML chart narrows its range, but the JSON does not.
    for (const HourCount& h : figures.byHour)
        hours.append(QJsonObject{{QStringLiteral("hour"), h.hour},
                                 {QStringLiteral("tested"), h.tested},
                                 {QStringLiteral("passed"), h.passed},
                                 {QStringLiteral("failed"), h.tested - h.passed}});
    o.insert(QStringLiteral("by_hour"), hours);
    o.insert(QStringLiteral("by_operator"), groupsJson(figures.byOperator, "operator"));
    o.insert(QStringLiteral("by_bench"), groupsJson(figures.byBench, "bench"));
    return o;
}

QJsonObject moduleJson(const production::TestRecord::HistoryEntry& e, bool hasReport) {
    QJsonObject o;
    // Negative numbers mean "not known" and become null, as the HTML shows a dash for them.
    const auto number = [&](const char* key, int value) {
        o.insert(QLatin1String(key), value < 0 ? QJsonValue() : QJsonValue(value));
    };
    o.insert(QStringLiteral("id"), e.id);
    o.insert(QStringLiteral("started"), e.started);
    o.insert(QStringLiteral("finished"), e.finished);
    // The day is the first 10 characters of the start time, or of the finish time when no start
    // was recorded.
    o.insert(QStringLiteral("day"), (e.started.isEmpty() ? e.finished : e.started).left(10));
    o.insert(QStringLiteral("serial"), e.serialNumber);
    o.insert(QStringLiteral("verdict"), verdictWord(e));
    o.insert(QStringLiteral("measured"), e.measured);
    o.insert(QStringLiteral("cancelled"), e.cancelled);
    number("station", e.newStation);
    number("baud", e.newBaud);
    number("old_station", e.oldStation);
    number("old_baud", e.oldBaud);
    o.insert(QStringLiteral("bench"), e.bench);
    o.insert(QStringLiteral("port"), e.port);
    o.insert(QStringLiteral("operator"), e.operatorName);
    o.insert(QStringLiteral("plan"), e.planName);
    o.insert(QStringLiteral("reason"), e.reason);
    // Report links are null, not absent, when there are no report files, so every module object
    // has the same keys.
    o.insert(QStringLiteral("report_pdf"),
             hasReport ? QJsonValue(reportLink(e, "pdf")) : QJsonValue());
    o.insert(QStringLiteral("report_html"),
             hasReport ? QJsonValue(reportLink(e, "html")) : QJsonValue());
    return o;
}

}  // namespace yield_page
