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

// A cell of text people typed (an operator's name, a serial number, a reason): one that begins
// as a formula would (=, +, -, @, or a tab or line break before one) is shown as text, with a
// leading apostrophe, as spreadsheet-safe CSV writers do. Never used for numbers: -3.2 stays.
inline QString csvTextCell(const QString& text) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r\n");
    if (!text.isEmpty() && formulaStarts.contains(text.front())) return csvCell(QLatin1Char('\'') + text);
    return csvCell(text);
}
