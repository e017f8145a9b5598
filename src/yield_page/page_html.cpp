/*
 * Builds the yield page as one HTML string from a PageView. It has inline CSS, a header with day
 * navigation and serial search, and a content block holding the cards, hourly SVG chart, group
 * tables, count tables and module lists. The same inline script is written into the page and
 * hashed into the Content-Security-Policy, so both must come from refreshScript(). The script
 * swaps only the element with id "content"; the header and its boxes sit outside it, which is why
 * typed text survives a refresh.
 */
#include "yield_page/page_html.h"

#include <QCryptographicHash>
#include <QUrl>
#include <algorithm>

#include "production/channel_judge.h"

namespace yield_page {

namespace {

// Same colours as the --pass and --fail CSS variables; the SVG uses literal fills.
constexpr auto kPassColour = "#1a7f37";
constexpr auto kFailColour = "#c62828";

QString esc(const QString& text) { return text.toHtmlEscaped(); }

// A query value inside an href: percent-encoded first, so no quote or angle bracket remains.
QString queryValue(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Builds a same-site link back to the page for a day, optionally with a serial search.
QString pageLink(const QDate& date, const QString& serial = {}) {
    QString link = QStringLiteral("/?date=") + date.toString(Qt::ISODate);
    // The serial is percent-encoded before the link is HTML-escaped, so a serial containing & or #
    // cannot add or cut query parameters.
    if (!serial.isEmpty()) link += QStringLiteral("&serial=") + queryValue(serial);
    // The whole link is HTML-escaped because it goes into an href attribute; the & separator
    // becomes &amp;, which the browser reads back as &.
    return esc(link);
}

// A fraction becomes a percentage with one decimal, e.g. 0.9375 → "93.8%". With no value (nothing
// tested first) it shows a dash.
QString percent(std::optional<double> share) {
    return share ? QString::number(*share * 100.0, 'f', 1) + QLatin1Char('%') : QStringLiteral("—");
}

// Empty names show as a dash; others are escaped because people typed them.
QString orDash(const QString& text) { return text.isEmpty() ? QStringLiteral("—") : esc(text); }

// Negative numbers mean "not known" and show as a dash, matching the null that moduleJson writes
// for them.
QString numberOrDash(int value) { return value < 0 ? QStringLiteral("—") : QString::number(value); }

// Everything is styled inline, so the page loads nothing from elsewhere; the CSP's style-src
// 'unsafe-inline' permits this block and the bars' style attributes.
const char kStyle[] = R"(
:root { --pass: #1a7f37; --fail: #c62828; --line: #d0d7de; --muted: #57606a; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 'Noto Sans CJK SC', 'Source Han Sans SC', 'Microsoft YaHei',
       'PingFang SC', 'WenQuanYi Micro Hei', sans-serif; color: #1f2328; background: #f6f8fa; }
header { background: #24292f; color: #fff; padding: 10px 16px; display: flex; flex-wrap: wrap;
         gap: 8px 20px; align-items: center; }
header h1 { font-size: 20px; margin: 0; }
header a { color: #c9d1d9; }
header form { display: flex; gap: 4px; margin: 0; }
header input, header button { font: inherit; padding: 3px 6px; }
header input[type=search] { width: 11em; }
nav { display: flex; flex-wrap: wrap; gap: 6px 14px; align-items: center; }
#status { color: #ffb74d; margin-left: auto; }
main { padding: 12px 16px 24px; max-width: 1400px; margin: 0 auto; }
h2 { font-size: 16px; margin: 18px 0 8px; }
.read-at { color: var(--muted); margin: 6px 0 8px; font-size: 13px; }
.cards { display: grid; grid-template-columns: repeat(4, 1fr); gap: 10px; }
.card { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 8px 12px; }
.card .label { color: var(--muted); font-size: 13px; }
.card .value { font-size: 30px; font-weight: bold; }
.card .note { color: var(--muted); font-size: 12px; }
.pass { color: var(--pass); } .fail { color: var(--fail); } .cancelled { color: var(--muted); }
.panel { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 4px 12px 10px; }
.two { display: grid; grid-template-columns: 1fr 1fr; gap: 12px; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); white-space: nowrap; }
td.reason { white-space: normal; min-width: 12em; }
th { color: var(--muted); font-weight: normal; font-size: 13px; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
.bar { display: inline-block; height: 10px; background: var(--fail); opacity: .55; vertical-align: middle; }
.alert { background: #fff3f3; border: 1px solid var(--fail); color: var(--fail); padding: 10px 14px;
         border-radius: 6px; font-size: 16px; }
.empty { color: var(--muted); }
svg { width: 100%; height: auto; display: block; }
.chart { overflow-x: auto; }
@media (max-width: 700px) {
  body { font-size: 14px; }
  .cards { grid-template-columns: repeat(2, 1fr); }
  .two { grid-template-columns: 1fr; }
  .card .value { font-size: 24px; }
  .chart svg { min-width: 560px; }
  #status { margin-left: 0; }
  main { padding: 8px; }
}
)";

// Swaps in the content of the page fetched again: the scroll position and whatever is typed
// in the header's boxes stay. The status line counts the swaps (data-refreshed), so a look at
// the page's elements shows it is alive.
const char kScript[] =
    "(function(){var s=document.getElementById('status'),n=0;"
    "function now(){return new Date().toLocaleTimeString('zh-CN',{hour12:false});}"
    "function refresh(){fetch(location.href,{cache:'no-store'}).then(function(r){return r.text();})"
    ".then(function(h){var f=new "
    "DOMParser().parseFromString(h,'text/html').getElementById('content');"
    "var "
    "c=document.getElementById('content');if(f&&c){c.innerHTML=f.innerHTML;s.dataset.refreshed=++n;"
    "}"
    "s.textContent='';})"
    ".catch(function(){s.textContent='无法连接服务器（'+now()+'），10 秒后重试';});}"
    "setInterval(refresh,10000);})();";

// Label, value and note go into the markup unescaped, so callers pass only fixed text or numbers.
// The value class is added after a space only when given.
QString card(const QString& label, const QString& value, const QString& valueClass,
             const QString& note = {}) {
    return QStringLiteral(
               "<div class=\"card\"><div class=\"label\">%1</div><div "
               "class=\"value%2\">%3</div>%4</div>\n")
        .arg(label, valueClass.isEmpty() ? QString() : QLatin1Char(' ') + valueClass, value,
             note.isEmpty() ? QString() : QStringLiteral("<div class=\"note\">%1</div>").arg(note));
}

QString groupTable(const QString& title, const QString& nameHeader,
                   const std::vector<GroupTally>& groups) {
    // Only the fixed title and header are inserted unescaped; group names go through orDash per
    // row.
    QString h = QStringLiteral(
                    "<div class=\"panel\"><h2>%1</h2><div class=\"scroll\"><table>\n"
                    "<tr><th>%2</th><th class=\"n\">已测</th><th class=\"n\">合格</th>"
                    "<th class=\"n\">不合格</th><th class=\"n\">直通率</th></tr>\n")
                    .arg(title, nameHeader);
    for (const GroupTally& g : groups)
        h += QStringLiteral(
                 "<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td>"
                 "<td class=\"n\">%4</td><td class=\"n\">%5</td></tr>\n")
                 .arg(orDash(g.name), QString::number(g.tally.tested),
                      QString::number(g.tally.passed), QString::number(g.tally.failed()),
                      percent(g.tally.firstPassYield()));
    // An empty group list still gives a one-row table spanning all five columns, so the panel
    // never collapses.
    if (groups.empty())
        h += QStringLiteral("<tr><td colspan=\"5\" class=\"empty\">当天没有测试</td></tr>\n");
    return h + QStringLiteral("</table></div></div>\n");
}

// Rows of "what, how many" with a bar scaled to the most frequent.
QString countTable(const QString& title, const QString& header,
                   const std::vector<std::pair<QString, int>>& rows) {
    QString h = QStringLiteral(
                    "<div class=\"panel\"><h2>%1</h2><div class=\"scroll\"><table>\n"
                    "<tr><th>%2</th><th class=\"n\">模块数</th><th></th></tr>\n")
                    .arg(title, header);
    // most starts at 1, not 0, so an empty list never divides by zero.
    int most = 1;
    for (const auto& row : rows) most = std::max(most, row.second);
    // Bars are at most 120 px and scale with integer division, with a 2 px floor so a small count
    // stays visible. Example: counts 6 and 1 give 120 px and max(2, 20) = 20 px.
    for (const auto& [what, count] : rows)
        h += QStringLiteral(
                 "<tr><td class=\"reason\">%1</td><td class=\"n\">%2</td>"
                 "<td><span class=\"bar\" style=\"width:%3px\"></span></td></tr>\n")
                 .arg(esc(what), QString::number(count),
                      QString::number(std::max(2, count * 120 / most)));
    if (rows.empty())
        h += QStringLiteral("<tr><td colspan=\"3\" class=\"empty\">没有不合格</td></tr>\n");
    return h + QStringLiteral("</table></div></div>\n");
}

// A cancelled test shows as cancelled whatever its pass flag holds.
QString verdictCell(const production::TestRecord::HistoryEntry& m) {
    if (m.cancelled) return QStringLiteral("<td class=\"cancelled\">已取消</td>");
    return m.pass ? QStringLiteral("<td class=\"pass\">合格</td>")
                  : QStringLiteral("<td class=\"fail\">不合格</td>");
}

// "2026-05-14T08:31:07.250+08:00" as the list shows it: the time, with the day when asked.
QString shownTime(const QString& started, bool withDay) {
    // Strings shorter than a full date and time (19 characters) are shown as they stand, escaped,
    // or as a dash when empty.
    if (started.size() < 19) return orDash(started);
    // Takes the first 10 characters as the day and characters 11–18 as the clock time, dropping
    // fractions and offset.
    return esc(withDay ? started.left(10) + QLatin1Char(' ') + started.mid(11, 8)
                       : started.mid(11, 8));
}

// Lists modules with optional day and report columns; the "empty" text is fixed and inserted
// unescaped.
QString moduleTable(const std::vector<ListedModule>& modules, const QDate& date, bool withDay,
                    bool reports, const QString& empty) {
    QString h = QStringLiteral(
                    "<div class=\"scroll\"><table>\n<tr><th>时间</th><th>序列号</th>"
                    "<th class=\"n\">站号</th><th>结论</th><th>原因</th><th>操作员</th>"
                    "<th>工位</th>%1</tr>\n")
                    .arg(reports ? QStringLiteral("<th>报告</th>") : QString());
    for (const ListedModule& listed : modules) {
        const auto& m = listed.module;
        // A serial links to the page for the same day with that serial searched, which opens its
        // history panel.
        const QString serial = m.serialNumber.isEmpty()
                                   ? QStringLiteral("—")
                                   : QStringLiteral("<a href=\"%1\">%2</a>")
                                         .arg(pageLink(date, m.serialNumber), esc(m.serialNumber));
        QString report;
        // The report column appears only when a report folder was given. A module without report
        // files still gets a cell, so the columns stay aligned.
        if (reports)
            report = listed.hasReport ? QStringLiteral(
                                            "<td><a href=\"/report/%1.pdf\">PDF</a> · "
                                            "<a href=\"/report/%1.html\">HTML</a></td>")
                                            .arg(m.id)
                                      : QStringLiteral("<td class=\"empty\">—</td>");
        // Cells are positional: verdictCell and the report cell bring their own <td>, the rest are
        // wrapped here.
        h += QStringLiteral(
                 "<tr><td>%1</td><td>%2</td><td class=\"n\">%3</td>%4"
                 "<td class=\"reason\">%5</td><td>%6</td><td>%7</td>%8</tr>\n")
                 .arg(shownTime(m.started, withDay), serial, numberOrDash(m.newStation),
                      verdictCell(m), orDash(m.reason), orDash(m.operatorName), orDash(m.bench),
                      report);
    }
    // colspan matches the column count: 7, plus 1 for the report column.
    if (modules.empty())
        h += QStringLiteral("<tr><td colspan=\"%1\" class=\"empty\">%2</td></tr>\n")
                 .arg(reports ? 8 : 7)
                 .arg(empty);
    return h + QStringLiteral("</table></div>\n");
}

// Builds the header outside #content, so the refresh script never replaces it and the date and
// search boxes keep what is typed.
QString header(const PageView& view) {
    const QString date = view.date.toString(Qt::ISODate);
    QString h = QStringLiteral("<header><h1>生产良率</h1><nav>");
    // Neighbouring days come from QDate::addDays, so month and year boundaries are handled.
    h += QStringLiteral("<a href=\"%1\">‹ 前一天</a>").arg(pageLink(view.date.addDays(-1)));
    h += QStringLiteral(
             "<form method=\"get\" action=\"/\"><input type=\"date\" name=\"date\" value=\"%1\" "
             "aria-label=\"日期\"><button>查看</button></form>")
             .arg(date);
    h += QStringLiteral("<a href=\"%1\">后一天 ›</a>").arg(pageLink(view.date.addDays(1)));
    // The "today" link is left out when today is already shown.
    if (view.date != view.today) h += QStringLiteral("<a href=\"/\">今天</a>");
    // The search form carries the shown date in a hidden field, so a search stays on the current
    // day.
    h += QStringLiteral(
             "<form method=\"get\" action=\"/\"><input type=\"hidden\" name=\"date\" value=\"%1\">"
             "<input type=\"search\" name=\"serial\" value=\"%2\" placeholder=\"序列号\" "
             "aria-label=\"序列号\"><button>查找</button></form>")
             .arg(date, esc(view.serialNumber));
    return h + QStringLiteral("</nav><span id=\"status\"></span></header>\n");
}

// Builds everything the refresh script swaps in: serial history first when a serial was searched,
// then the day.
QString dayContent(const PageView& view) {
    const DayFigures& f = view.figures;
    const QString date = view.date.toString(Qt::ISODate);
    QString h;
    if (!view.serialNumber.isEmpty()) {
        h += QStringLiteral("<div class=\"panel\"><h2>序列号 %1 的全部测试（%2 次）</h2>\n")
                 .arg(esc(view.serialNumber), QString::number(view.serialHistory.size()));
        h += moduleTable(view.serialHistory, view.date, true, view.reportsGiven,
                         QStringLiteral("记录中没有这个序列号"));
        h += QStringLiteral("</div>\n");
    }
    h += QStringLiteral("<h2>%1%2</h2>\n")
             .arg(date, view.date == view.today ? QStringLiteral("（今天）") : QString());
    const Tally& t = f.total;
    // The note gives the counts behind the first-pass yield, or says there was no test when
    // nothing was tested first.
    const QString firstNote =
        t.firstTested > 0
            ? QStringLiteral("首次测试 %1 个，一次合格 %2 个").arg(t.firstTested).arg(t.firstPassed)
            : QStringLiteral("当天没有测试");
    h += QStringLiteral("<div class=\"cards\">\n");
    h += card(QStringLiteral("已测"), QString::number(t.tested), QString());
    h += card(QStringLiteral("合格"), QString::number(t.passed), QStringLiteral("pass"));
    // The failed count turns red only when it is above zero.
    h += card(QStringLiteral("不合格"), QString::number(t.failed()),
              t.failed() > 0 ? QStringLiteral("fail") : QString());
    h += card(QStringLiteral("直通率"), percent(t.firstPassYield()), QString(), firstNote);
    h += QStringLiteral("</div>\n");

    h += QStringLiteral("<div class=\"panel\"><h2>每小时模块数</h2><div class=\"chart\">\n") +
         hourChartSvg(f.byHour) + QStringLiteral("</div></div>\n");

    h += QStringLiteral("<div class=\"two\">\n") +
         groupTable(QStringLiteral("按工位"), QStringLiteral("工位"), f.byBench) +
         groupTable(QStringLiteral("按操作员"), QStringLiteral("操作员"), f.byOperator) +
         QStringLiteral("</div>\n");

    // Both count tables take (label, count) pairs. Channels are shown by production::channelName
    // of their register rather than the number.
    std::vector<std::pair<QString, int>> reasons, channels;
    for (const ReasonCount& r : f.byReason) reasons.emplace_back(r.reason, r.count);
    for (const ChannelCount& c : f.byChannel)
        channels.emplace_back(production::channelName(c.reg), c.count);
    h += QStringLiteral("<div class=\"two\">\n") +
         countTable(QStringLiteral("不合格原因"), QStringLiteral("原因"), reasons) +
         countTable(QStringLiteral("不合格通道"), QStringLiteral("通道"), channels) +
         QStringLiteral("</div>\n");

    // The heading states kLastModules; the list itself is filled elsewhere.
    h += QStringLiteral("<div class=\"panel\"><h2>最近 %1 个模块</h2>\n").arg(kLastModules);
    h += moduleTable(view.lastModules, view.date, false, view.reportsGiven,
                     QStringLiteral("当天没有测试"));
    h += QStringLiteral("</div>\n");
    return h;
}

}  // namespace

// One string built once. pageHtml writes it into the page and pageSecurityPolicy hashes it, so the
// bytes hashed are the bytes sent.
const QString& refreshScript() {
    static const QString script = QString::fromUtf8(kScript);
    return script;
}

// Everything is denied except what the page needs: inline styles, same-site fetch for the refresh,
// same-site form targets, and only the script whose SHA-256 matches. Any change to kScript changes
// the hash with it.
QByteArray pageSecurityPolicy() {
    static const QByteArray policy =
        "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; connect-src 'self'; "
        "form-action 'self'; base-uri 'none'; frame-ancestors 'none'; script-src 'sha256-" +
        QCryptographicHash::hash(refreshScript().toUtf8(), QCryptographicHash::Sha256).toBase64() +
        "'";
    return policy;
}

QString hourChartSvg(const std::vector<HourCount>& hours) {
    // ViewBox units. Plot area = 960 − 44 − 8 = 908 wide and 250 − 26 − 28 = 196 high. The left
    // margin holds the scale labels, the top the legend, the bottom the hour labels.
    constexpr int width = 960, height = 250, left = 44, right = 8, top = 26, bottom = 28;
    constexpr int plotWidth = width - left - right, plotHeight = height - top - bottom;
    int most = 0;
    // The working hours at least (08–17), and every hour that has modules: a night shift
    // widens the chart, a day shift does not squeeze its bars among empty hours.
    int firstHour = 8, lastHour = 17;
    // most is the largest tested count across all given hours, even those outside 0..23.
    for (const HourCount& h : hours) {
        most = std::max(most, h.tested);
        // Only hours with modules and within a real day widen the range past 08–17.
        if (h.tested > 0 && h.hour >= 0 && h.hour <= 23) {
            firstHour = std::min(firstHour, h.hour);
            lastHour = std::max(lastHour, h.hour);
        }
    }
    // A scale in steps a person reads at a glance: 1, 2, 5, 10, 20, 50…
    int step = 1;
    // Picks the smallest of 1, 2, 5 times a power of ten giving at most 4 gridlines above zero.
    // Example: most = 13 fails ≤ 4 and ≤ 8 but passes ≤ 20, so step = 5. With most = 0, step = 1.
    for (int magnitude = 1;; magnitude *= 10) {
        if (most <= 4 * magnitude) {
            step = magnitude;
            break;
        }
        if (most <= 8 * magnitude) {
            step = 2 * magnitude;
            break;
        }
        if (most <= 20 * magnitude) {
            step = 5 * magnitude;
            break;
        }
    }
    // The scale top is at least four steps and rounds most up to a whole step. Example: most = 13,
    // step = 5 gives max(20, 15) = 20. This also keeps the divisor in y above zero.
    const int ceiling = std::max(step * 4, ((most + step - 1) / step) * step);
    // Maps a count to a y coordinate with zero at the plot's bottom, 222. Example with ceiling 20:
    // y(5) = 222 − 5·196/20 = 172.6.
    const auto y = [&](int count) {
        return top + plotHeight - count * plotHeight / double(ceiling);
    };

    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"每小时模块数\" "
                    "xmlns=\"http://www.w3.org/2000/svg\" font-size=\"12\" fill=\"#57606a\">\n")
                    .arg(width)
                    .arg(height);
    // One gridline and label per step from 0 to the ceiling, with labels right-aligned 6 units
    // left of the plot.
    for (int value = 0; value <= ceiling; value += step) {
        const double at = y(value);
        s += QStringLiteral(
                 "<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#d0d7de\"/>"
                 "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>\n")
                 .arg(left)
                 .arg(width - right)
                 .arg(at, 0, 'f', 1)
                 .arg(left - 6)
                 .arg(at + 4, 0, 'f', 1)
                 .arg(value);
    }
    // Each hour in the range gets an equal slot. Example: 08–17 is 10 hours, so slot = 90.8.
    const double slot = plotWidth / double(lastHour - firstHour + 1);
    for (const HourCount& h : hours) {
        // Hours outside the shown range, including invalid ones, are skipped.
        if (h.hour < firstHour || h.hour > lastHour) continue;
        // The bar takes the middle 70% of its slot, leaving 15% on each side. Example: hour 9 with
        // slot 90.8 starts at 44 + 90.8 + 13.62 = 148.42 and is 63.56 wide.
        const double x = left + (h.hour - firstHour) * slot + slot * 0.15;
        const double barWidth = slot * 0.7;
        const int failed = h.tested - h.passed;
        // The group's title element gives a hover tooltip with the hour span and the three counts.
        s += QStringLiteral("<g><title>%1:00–%2:00 已测 %3，合格 %4，不合格 %5</title>")
                 .arg(h.hour, 2, 10, QLatin1Char('0'))
                 .arg(h.hour + 1, 2, 10, QLatin1Char('0'))
                 .arg(h.tested)
                 .arg(h.passed)
                 .arg(failed);
        // Passed is the lower segment, from the baseline up to y(passed).
        if (h.passed > 0)
            s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
                     .arg(x, 0, 'f', 1)
                     .arg(y(h.passed), 0, 'f', 1)
                     .arg(barWidth, 0, 'f', 1)
                     .arg(y(0) - y(h.passed), 0, 'f', 1)
                     .arg(QLatin1String(kPassColour));
        // Failed sits on top, from y(tested) down to y(passed), so the stack's top marks the
        // tested count.
        if (failed > 0)
            s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
                     .arg(x, 0, 'f', 1)
                     .arg(y(h.tested), 0, 'f', 1)
                     .arg(barWidth, 0, 'f', 1)
                     .arg(y(h.passed) - y(h.tested), 0, 'f', 1)
                     .arg(QLatin1String(kFailColour));
        // The total is written 3 units above the stack; empty hours get no number, only their hour
        // label.
        if (h.tested > 0)
            s += QStringLiteral(
                     "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" fill=\"#1f2328\">%3</text>")
                     .arg(x + barWidth / 2, 0, 'f', 1)
                     .arg(y(h.tested) - 3, 0, 'f', 1)
                     .arg(h.tested);
        // Hour labels sit 16 units below the plot, at y = 238, centred under the bar.
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text></g>\n")
                 .arg(x + barWidth / 2, 0, 'f', 1)
                 .arg(height - bottom + 16)
                 .arg(h.hour);
    }
    // The legend sits in the top margin, with swatches at x = 44 and 100 and labels 14 units to
    // their right.
    s += QStringLiteral(
             "<rect x=\"%1\" y=\"4\" width=\"10\" height=\"10\" fill=\"%2\"/>"
             "<text x=\"%3\" y=\"13\">合格</text>"
             "<rect x=\"%4\" y=\"4\" width=\"10\" height=\"10\" fill=\"%5\"/>"
             "<text x=\"%6\" y=\"13\">不合格</text>\n")
             .arg(left)
             .arg(QLatin1String(kPassColour))
             .arg(left + 14)
             .arg(left + 56)
             .arg(QLatin1String(kFailColour))
             .arg(left + 70);
    return s + QStringLiteral("</svg>\n");
}

// Builds the full page. An error text replaces the content but keeps the header and script, so the
// page goes on refetching and shows the day once it can be read.
QString pageHtml(const PageView& view) {
    QString h = QStringLiteral(
                    "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<title>生产良率 %1</title>\n<style>%2</style></head>\n<body>\n")
                    .arg(view.date.toString(Qt::ISODate), QString::fromUtf8(kStyle));
    h += header(view);
    // The id "content" is what the script looks up in both the live page and the fetched one;
    // renaming it on one side stops the refresh.
    h += QStringLiteral("<main id=\"content\">\n");
    // A bad request wins over an unavailable record; each shows only its escaped message.
    if (!view.badRequest.isEmpty()) {
        h += QStringLiteral("<div class=\"alert\">%1</div>\n").arg(esc(view.badRequest));
    } else if (!view.unavailable.isEmpty()) {
        h += QStringLiteral(
                 "<div class=\"alert\">%1<br>页面每 10 秒重试一次，记录恢复后自动显示。</div>\n")
                 .arg(esc(view.unavailable));
        h += QStringLiteral("<p class=\"read-at\">%1 尝试读取</p>\n")
                 .arg(view.readAt.toString(QStringLiteral("HH:mm:ss")));
    } else {
        h += QStringLiteral("<p class=\"read-at\">数据读取于 %1，每 10 秒自动更新</p>\n")
                 .arg(view.readAt.toString(QStringLiteral("HH:mm:ss")));
        h += dayContent(view);
    }
    // The script is written from refreshScript() unchanged; adding even whitespace would stop its
    // hash matching the policy and the browser would block it.
    h += QStringLiteral("</main>\n<script>%1</script>\n</body></html>\n").arg(refreshScript());
    return h;
}

}  // namespace yield_page
