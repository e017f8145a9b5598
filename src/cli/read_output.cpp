#include "cli/read_output.h"

#include "chart/channel_names.h"
#include "frames/conversions.h"
#include "common/iso_time.h"
#include "recording/csv_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace cli {

namespace {

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

}  // namespace

QString isoTime(const QDateTime& time) { return isoLocalTime(time); }

QString shownValue(int registerValue) {
    return QString::fromStdString(frames::oneDecimalText(registerValue / 10.0));
}

QString headerLine(Format format, int count, bool raw, int address) {
    if (format != Format::Csv) return {};
    QStringList cells{QStringLiteral("时间"), QStringLiteral("站号"), QStringLiteral("起始地址")};
    for (int i = 0; i < count; ++i) cells << csvCell(readColumnName(address, i));
    if (raw) cells << QStringLiteral("请求") << QStringLiteral("应答");
    return cells.join(QLatin1Char(','));
}

QString answerLine(Format format, const ReadAnswer& a, bool raw) {
    switch (format) {
        case Format::Csv: {
            QStringList cells{isoTime(a.time), QString::number(a.station), QString::number(a.address)};
            for (int v : a.registers) cells << shownValue(v);
            if (raw) cells << hex(a.request) << hex(a.answer);
            return cells.join(QLatin1Char(','));
        }
        case Format::Json: {
            QJsonArray registers, values;
            for (int v : a.registers) {
                registers.append(v);
                values.append(shownValue(v).toDouble());
            }
            QJsonObject o{{QStringLiteral("time"), isoTime(a.time)},
                          {QStringLiteral("station"), a.station},
                          {QStringLiteral("address"), a.address},
                          {QStringLiteral("registers"), registers},
                          {QStringLiteral("values"), values}};
            if (a.roundTripMs >= 0) o.insert(QStringLiteral("round_trip_ms"), a.roundTripMs);
            if (raw) {
                o.insert(QStringLiteral("request"), hex(a.request));
                o.insert(QStringLiteral("answer"), hex(a.answer));
            }
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        }
        case Format::Text: break;
    }
    QStringList values;
    for (int v : a.registers) values << shownValue(v);
    QString line = QStringLiteral("%1  站号 %2  地址 %3  %4")
                       .arg(isoTime(a.time))
                       .arg(a.station)
                       .arg(a.address)
                       .arg(values.join(QLatin1Char(' ')));
    if (raw) line += QStringLiteral("\n  发送 %1\n  接收 %2").arg(hex(a.request), hex(a.answer));
    return line;
}

}  // namespace cli
