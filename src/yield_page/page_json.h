#pragma once
// The JSON other tools read: the day's figures and lists of modules. The keys are the ones the
// README documents; they are never renamed.
#include <QJsonArray>
#include <QJsonObject>

#include "production/test_record.h"
#include "yield_page/day_figures.h"

namespace yield_page {

// {"date", "tested", "passed", "failed", "first_tested", "first_passed", "first_pass_yield",
//  "by_reason", "by_channel", "by_hour", "by_operator", "by_bench"}
QJsonObject dayJson(const DayFigures& figures);

// One module as /api/modules lists it: the keys of `tarveno-cli history --format json`, plus
// "id", "day", "cancelled" and the report links ("report_pdf", "report_html", null without one).
QJsonObject moduleJson(const production::TestRecord::HistoryEntry& module, bool hasReport);

// "PASS", "FAIL" or "CANCELLED", as the history's verdict column.
QString verdictWord(const production::TestRecord::HistoryEntry& module);

// The report's address on this server: "/report/<id>.pdf".
QString reportLink(const production::TestRecord::HistoryEntry& module, const char* extension);

}  // namespace yield_page
