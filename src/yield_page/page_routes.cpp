/*
 * Turns a request URL into a Route using only its path and query. routeFor first refuses any path
 * that climbs judges able to leave the served tree, then compares the exact encoded path against
 * the four served forms. A report path returns its id and extension at once, without reading the
 * query. Any other path under /report/ is refused rather than not found. Only the page and the two
 * JSON routes read the serial and date values through formValue, and a bad date becomes the
 * route's error text, not a different kind.
 */
#include "yield_page/page_routes.h"

#include <QRegularExpression>

namespace yield_page {

namespace {

// Both forms are checked: the decoded path catches a dot segment that was sent as %2e%2e, and the
// encoded path catches an encoded slash or backslash. For example, "/report/%2e%2e/x" decodes to
// "/report/../x", and its ".." segment returns true.
bool climbs(const QString& encodedPath, const QString& decodedPath) {
    for (const QString& path : {encodedPath, decodedPath}) {
        if (path.contains(QLatin1Char('\\')) || path.contains(QStringLiteral("//")) ||
            path.contains(QChar(0)))
            return true;
        // The empty first segment that a leading "/" produces is harmless here, because any empty
        // segment inside the path was already refused as "//".
        for (const QString& segment : path.split(QLatin1Char('/')))
            if (segment == QLatin1String("..") || segment == QLatin1String(".")) return true;
    }
    // %2e%2e, %2f…: nothing the page serves needs an encoded dot or slash.
    return encodedPath.contains(QStringLiteral("%2e"), Qt::CaseInsensitive) ||
           encodedPath.contains(QStringLiteral("%2f"), Qt::CaseInsensitive) ||
           encodedPath.contains(QStringLiteral("%5c"), Qt::CaseInsensitive);
}

}  // namespace

// The raw query is split by hand so that '+' can become a space before decoding. For example,
// "serial=A%2BB+1" gives "A+B 1". The key is decoded before it is compared, the first matching
// pair wins, and a bare "serial" with no '=' gives an empty value.
QString formValue(const QUrl& url, const QString& key) {
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString name = pair.left(equals < 0 ? pair.size() : equals);
        if (QUrl::fromPercentEncoding(name.toUtf8()) != key) continue;
        if (equals < 0) return QString();
        QString value = pair.mid(equals + 1);
        value.replace(QLatin1Char('+'), QStringLiteral("%20"));
        return QUrl::fromPercentEncoding(value.toUtf8());
    }
    return QString();
}

Route routeFor(const QUrl& url) {
    Route route;
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString decoded = url.path(QUrl::FullyDecoded);
    if (climbs(encoded, decoded)) {
        route.kind = Route::Kind::Refused;
        return route;
    }
    // The id has 1 to 18 digits and no leading zero, so toLongLong always fits a qint64 and is
    // never 0. "/report/007.pdf" fails this pattern and is refused.
    static const QRegularExpression report(
        QStringLiteral("^/report/([1-9][0-9]{0,17})\\.(pdf|html)$"));
    if (encoded == QLatin1String("/")) {
        route.kind = Route::Kind::Page;
    } else if (encoded == QLatin1String("/api/day")) {
        route.kind = Route::Kind::DayJson;
    } else if (encoded == QLatin1String("/api/modules")) {
        route.kind = Route::Kind::ModulesJson;
    } else if (const auto match = report.match(encoded); match.hasMatch()) {
        route.kind = Route::Kind::Report;
        route.moduleId = match.captured(1).toLongLong();
        route.extension = match.captured(2);
        return route;
    } else {
        route.kind = encoded.startsWith(QLatin1String("/report/")) ? Route::Kind::Refused
                                                                   : Route::Kind::NotFound;
        return route;
    }
    // This is reached only for Page, DayJson and ModulesJson, because the report and fallback
    // branches have already returned.
    route.serialNumber = formValue(url, QStringLiteral("serial")).trimmed();
    const QString date = formValue(url, QStringLiteral("date")).trimmed();
    static const QRegularExpression dayPattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!date.isEmpty()) {
        route.date = QDate::fromString(date, Qt::ISODate);
        // Both checks are needed: the pattern demands four-two-two digits, and isValid rejects a
        // day such as 2026-02-30. A bad date sets only the error text, and the kind stays as
        // matched.
        if (!dayPattern.match(date).hasMatch() || !route.date.isValid())
            route.error = QStringLiteral("日期“%1”无效，应写成 YYYY-MM-DD").arg(date);
    }
    return route;
}

}  // namespace yield_page
