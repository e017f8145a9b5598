#pragma once
// The page a supervisor opens, as text made from values: the day's figures, the hourly chart
// drawn as SVG here (nothing is loaded from elsewhere), the last modules, one serial number's
// history. Every name people typed is escaped. A tiny script shipped in the page fetches the
// page again every 10 s and swaps its content, so the scroll position stays.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "production/test_record.h"
#include "yield_page/day_figures.h"

namespace yield_page {

// A module as a list shows it, with whether its reports are in the report folder.
struct ListedModule {
    production::TestRecord::HistoryEntry module;
    bool hasReport = false;
};

struct PageView {
    QDate date;            // the day shown
    QDate today;           // for the "today" link and the next day's
    QString serialNumber;  // searched for; empty when none
    QDateTime readAt;      // when the record was read
    // The record could not be read: why, and nothing else is shown.
    QString unavailable;
    // A request that cannot be answered (a date that is none).
    QString badRequest;
    DayFigures figures;
    std::vector<ListedModule> lastModules;
    std::vector<ListedModule> serialHistory;
    bool reportsGiven = false;  // a report folder was given: the lists have a report column
};

QString pageHtml(const PageView& view);

// Modules per hour, passed and failed stacked, as an SVG element.
QString hourChartSvg(const std::vector<HourCount>& hours);

// The script the page carries, and its hash for the Content-Security-Policy header, so the
// browser runs that script and no other.
const QString& refreshScript();
QByteArray pageSecurityPolicy();

// How many modules the page lists for the day.
constexpr int kLastModules = 50;
// How many of one serial number's tests the page lists.
constexpr int kSerialHistoryRows = 500;

}  // namespace yield_page
