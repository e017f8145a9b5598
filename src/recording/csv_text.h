#pragma once
// CSV as spreadsheets read it (RFC 4180): CR LF line ends, and a cell holding a comma, a quote
// or a line break quoted with its quotes doubled.
#include <QString>

inline constexpr char kCsvLineEnd[] = "\r\n";

inline QString csvCell(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
