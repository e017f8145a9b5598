/*
 * Answers one Route with a PageAnswer: answer dispatches on the kind, and each handler reads the
 * record through a RecordReader that is made on first use. A route error becomes a 400, a record
 * that cannot be read becomes a 503 carrying the reader's reason, and a missing module or report
 * becomes a 404. The HTML page and every served report carry a Content-Security-Policy header.
 */
#include "yield_page/record_worker.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "yield_page/page_html.h"
#include "yield_page/page_json.h"
#include "yield_page/record_reader.h"

namespace yield_page {

namespace {

// A report is a few hundred kilobytes; a file far larger is not one the page hands out whole.
constexpr qint64 kLargestReport = 64 << 20;

// Builds {"error": text} as compact JSON, which is the body of each JSON 400 and 503 answer.
QByteArray jsonError(const QString& text) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), text}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

RecordWorker::RecordWorker(production::RecordAddress address, const QString& reportDir)
    : m_address(std::move(address)), m_reports(reportDir) {}

RecordWorker::~RecordWorker() = default;

// The reader is made on the first call, so its connection belongs to the thread that calls answer,
// not necessarily the one that constructed the worker.
RecordReader& RecordWorker::reader() {
    if (!m_reader) m_reader = std::make_unique<RecordReader>(m_address);
    return *m_reader;
}

PageAnswer RecordWorker::answer(const Route& route) {
    switch (route.kind) {
        case Route::Kind::Page:
            return page(route);
        case Route::Kind::DayJson:
            return dayJson(route);
        case Route::Kind::ModulesJson:
            return modulesJson(route);
        case Route::Kind::Report:
            return report(route);
        case Route::Kind::NotFound:
            break;
        case Route::Kind::Refused:
            break;
    }
    // Refused and NotFound both reach this point, so a refused path gets the same 404 as an
    // unknown one.
    return textAnswer(404, QStringLiteral("没有这个页面"));
}

PageAnswer RecordWorker::page(const Route& route) {
    PageView view;
    view.today = QDate::currentDate();
    // A route without a date means today.
    view.date = route.date.isValid() ? route.date : view.today;
    view.serialNumber = route.serialNumber;
    view.readAt = QDateTime::currentDateTime();
    view.reportsGiven = m_reports.given();
    int status = 200;
    const auto listed = [&](const std::vector<ModuleRow>& rows) {
        std::vector<ListedModule> list;
        list.reserve(rows.size());
        for (const ModuleRow& row : rows) list.push_back({row, m_reports.hasReport(row)});
        return list;
    };
    QString why;
    // A bad date still renders a page, shown for today, with the message and a 400 status.
    if (!route.error.isEmpty()) {
        view.badRequest = route.error;
        view.date = view.today;
        status = 400;
    } else if (auto figures = reader().day(view.date, &why)) {
        view.figures = std::move(*figures);
        // The serial history is read only after the day's list succeeded, because `why` holds only
        // one reason.
        const auto last = reader().modules({QString(), view.date}, kLastModules, &why);
        std::optional<std::vector<ModuleRow>> history;
        if (last && !view.serialNumber.isEmpty())
            history = reader().modules({view.serialNumber, QDate()}, kSerialHistoryRows, &why);
        // If either list fails, the page becomes a 503 while keeping the figures it already read.
        // An empty serial number needs no history.
        if (!last || (!view.serialNumber.isEmpty() && !history)) {
            view.unavailable = why;
            status = 503;
        } else {
            view.lastModules = listed(*last);
            if (history) view.serialHistory = listed(*history);
        }
    } else {
        view.unavailable = why;
        status = 503;
    }
    PageAnswer answer{
        status, QByteArrayLiteral("text/html; charset=utf-8"), pageHtml(view).toUtf8(), {}};
    answer.headers.append({QByteArrayLiteral("Content-Security-Policy"), pageSecurityPolicy()});
    return answer;
}

PageAnswer RecordWorker::dayJson(const Route& route) {
    if (!route.error.isEmpty()) return jsonAnswer(400, jsonError(route.error));
    QString why;
    const auto figures =
        reader().day(route.date.isValid() ? route.date : QDate::currentDate(), &why);
    if (!figures) return jsonAnswer(503, jsonError(why));
    return jsonAnswer(200,
                      QJsonDocument(yield_page::dayJson(*figures)).toJson(QJsonDocument::Compact));
}

PageAnswer RecordWorker::modulesJson(const Route& route) {
    if (!route.error.isEmpty()) return jsonAnswer(400, jsonError(route.error));
    // The route's serial number and date pass through unchanged, so both together narrow the list
    // to one serial number on one day.
    RecordReader::ModuleFilter filter{route.serialNumber, route.date};
    // Neither a serial number nor a day: today's modules, as the page lists them.
    if (filter.serialNumber.isEmpty() && !filter.day.isValid()) filter.day = QDate::currentDate();
    QString why;
    const auto rows = reader().modules(filter, 0, &why);
    if (!rows) return jsonAnswer(503, jsonError(why));
    QJsonArray list;
    for (const ModuleRow& row : *rows) list.append(moduleJson(row, m_reports.hasReport(row)));
    return jsonAnswer(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
}

PageAnswer RecordWorker::report(const Route& route) {
    if (!m_reports.given())
        return textAnswer(404, QStringLiteral("未指定报告文件夹（--report-dir）"));
    QString why;
    // The outer optional is empty when the record failed, giving a 503. The inner optional is
    // empty when no module has this id, giving a 404.
    const auto row = reader().module(route.moduleId, &why);
    if (!row) return textAnswer(503, why);
    if (!*row) return textAnswer(404, QStringLiteral("记录中没有这个模块"));
    const QString path = m_reports.file(**row, route.extension);
    if (path.isEmpty()) return textAnswer(404, QStringLiteral("报告文件夹中没有这个模块的报告"));
    QFile file(path);
    // The size is read before the file is opened: anything over 64 << 20 bytes (64 MiB) is refused
    // before it is read whole into memory.
    if (file.size() > kLargestReport || !file.open(QIODevice::ReadOnly))
        return textAnswer(404, QStringLiteral("报告无法读取"));
    // The route's pattern allows only "pdf" or "html", so any extension other than pdf is served
    // as HTML.
    const bool pdf = route.extension == QLatin1String("pdf");
    PageAnswer answer{
        200,
        pdf ? QByteArrayLiteral("application/pdf") : QByteArrayLiteral("text/html; charset=utf-8"),
        file.readAll(),
        {}};
    // The file's own name, which the bench made of digits and letters only.
    answer.headers.append({QByteArrayLiteral("Content-Disposition"),
                           "inline; filename=\"" + QFileInfo(path).fileName().toLatin1() + '"'});
    // A report is a document, never a program: no script of any kind runs in it.
    answer.headers.append(
        {QByteArrayLiteral("Content-Security-Policy"),
         QByteArrayLiteral("default-src 'none'; style-src 'unsafe-inline'; img-src data:")});
    // The whole file is the body: it is read in one piece, and its size is bounded by
    // kLargestReport.
    return answer;
}

}  // namespace yield_page
