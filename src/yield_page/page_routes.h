#pragma once
// What a request asks for, from its path and query alone: the page, the day's JSON, a list of
// modules, or a module's report by its record number. Anything else is not served; a path
// that tries to climb out (.., %2e%2e, a backslash, an absolute path after /report/) is refused
// before any file is looked at.
#include <QDate>
#include <QString>
#include <QUrl>

namespace yield_page {

struct Route {
    enum class Kind { Page, DayJson, ModulesJson, Report, NotFound, Refused };
    Kind kind = Kind::NotFound;
    QDate date;            // ?date=; invalid when not given (the page means today)
    QString serialNumber;  // ?serial=
    qint64 moduleId = 0;   // /report/<id>.pdf
    QString extension;     // "pdf" or "html"
    QString error;         // a query that cannot be answered (a date that is none): 400
};

Route routeFor(const QUrl& url);

// A query value as a browser's form sends it: '+' for a space, then percent-decoded. Empty when
// the key is missing.
QString formValue(const QUrl& url, const QString& key);

}  // namespace yield_page
