#include "yield_page/report_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace yield_page {

namespace {

// How many modules the bench lets share one name ("-2" … ) before it gives up is far more than
// a second and a station ever see; the page looks this far.
constexpr int kMostSharing = 20;
// A report's HTML is a few kilobytes; anything larger is not one of ours.
constexpr qint64 kLargestHtml = 1 << 20;

}  // namespace

ReportFolder::ReportFolder(const QString& dir)
    : m_dir(dir.isEmpty() ? QString() : QFileInfo(dir).absoluteFilePath()) {}

QString ReportFolder::folder() const {
    // Asked each time: a folder the benches make after the server started is found then.
    return given() ? QFileInfo(m_dir).canonicalFilePath() : QString();
}

QString ReportFolder::baseName(const production::TestRecord::HistoryEntry& module) {
    // The record keeps the start as the bench's clock showed it, which is also what the
    // report's name was made from.
    static const QRegularExpression time(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})"));
    auto match = time.match(module.started);
    if (!match.hasMatch()) match = time.match(module.finished);
    if (!match.hasMatch()) return QString();
    QString name;
    for (int part = 1; part <= 6; ++part) {
        name += match.captured(part);
        if (part == 3) name += QLatin1Char('-');
    }
    return name + (module.newStation > 0 ? QStringLiteral("-station%1").arg(module.newStation)
                                         : QStringLiteral("-nostation"));
}

bool ReportFolder::inside(const QString& path, const QString& root) {
    // A link inside the folder that points out of it is not served.
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    const QString real = info.canonicalFilePath();
    return !real.isEmpty() && real.startsWith(root + QLatin1Char('/'));
}

bool ReportFolder::hasReport(const production::TestRecord::HistoryEntry& module) const {
    if (!given() || module.cancelled) return false;
    const QString base = baseName(module);
    const QString real = folder();
    if (base.isEmpty() || real.isEmpty()) return false;
    const QDir dir(real);
    return QFileInfo::exists(dir.filePath(base + QStringLiteral(".pdf"))) ||
           QFileInfo::exists(dir.filePath(base + QStringLiteral("-2.pdf")));
}

QString ReportFolder::file(const production::TestRecord::HistoryEntry& module,
                           const QString& extension) const {
    if (!given() || module.cancelled) return QString();
    if (extension != QLatin1String("pdf") && extension != QLatin1String("html")) return QString();
    const QString base = baseName(module);
    const QString real = folder();
    if (base.isEmpty() || real.isEmpty()) return QString();
    const QDir dir(real);
    const QByteArray started = QByteArrayLiteral(">") + module.started.toUtf8() + '<';
    const QByteArray operatorName =
        QByteArrayLiteral(">") + module.operatorName.toHtmlEscaped().toUtf8() + '<';
    int names = 0;
    bool unverified = false;  // a name whose HTML copy is missing
    for (int n = 1; n <= kMostSharing; ++n) {
        const QString stem = dir.filePath(n == 1 ? base : base + QStringLiteral("-%1").arg(n));
        const QString wanted = stem + QLatin1Char('.') + extension;
        QFile html(stem + QStringLiteral(".html"));
        // The bench takes names in turn, so the first free one ends the search.
        if (!QFileInfo::exists(stem + QStringLiteral(".pdf")) && !html.exists()) break;
        ++names;
        if (!inside(html.fileName(), real)) {
            unverified = true;
            continue;
        }
        if (html.size() > kLargestHtml || !html.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = html.readAll();
        if (text.contains(started) && text.contains(operatorName) && inside(wanted, real))
            return wanted;
    }
    // One report under the name and nothing to check it against: it is the module's.
    const QString only = dir.filePath(base + QLatin1Char('.') + extension);
    if (names == 1 && unverified && inside(only, real)) return only;
    return QString();
}

}  // namespace yield_page
