#pragma once
// The one time format of every file and line the tool writes: ISO 8601 local time with
// milliseconds and the UTC offset, so a file read on a machine in another zone, or across a
// change of summer time, still means the same instant.
#include <QDateTime>
#include <QString>
#include <cstdlib>

inline QString isoLocalTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
