/*
 * Turns the answers of a read or a scan into single lines of text for people, CSV, or compact JSON
 * Lines, without the line end. CSV output gets one header line from headerLine or scanHeaderLine,
 * which return empty strings for the other formats. Registers are shown as signed tenths through
 * shownValue, and JSON also carries the unsigned 16-bit words. flushed tells the caller whether
 * what was written reached standard output.
 */
#include "cli/read_output.h"

#include "chart/channel_names.h"
#include "frames/conversions.h"
#include "common/iso_time.h"
#include "recording/csv_text.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace cli {

namespace {

// Upper-case hex pairs separated by spaces, e.g. bytes 0x01 0x03 give "01 03".
QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

}  // namespace

QString isoTime(const QDateTime& time) { return isoLocalTime(time); }

bool flushed(QTextStream& out, QString* why) {
    out.flush();
    if (out.status() == QTextStream::Ok) return true;
    if (why) {
        // When there is no device, or it reports no error text, a fixed message naming a full disk
        // or a closed reader takes its place.
        const QString device = out.device() ? out.device()->errorString() : QString();
        *why = QStringLiteral("无法写入标准输出（%1），已停止").arg(device.isEmpty() ? QStringLiteral("磁盘已满或读取端已关闭") : device);
    }
    return false;
}

// Divides by ten and keeps one decimal: 250 gives "25.0", and -32768 gives "-3276.8".
QString shownValue(int registerValue) {
    return QString::fromStdString(frames::oneDecimalText(registerValue / 10.0));
}

QString headerLine(Format format, int count, bool raw, int address) {
    if (format != Format::Csv) return {};
    QStringList cells{QStringLiteral("时间"), QStringLiteral("站号"), QStringLiteral("起始地址")};
    // One column per register offset, named by readColumnName and quoted for CSV by csvCell.
    for (int i = 0; i < count; ++i) cells << csvCell(readColumnName(address, i));
    // These two columns line up with the request and answer cells that answerLine adds with raw.
    if (raw) cells << QStringLiteral("请求") << QStringLiteral("应答");
    return cells.join(QLatin1Char(','));
}

QString scanHeaderLine(Format format) {
    if (format != Format::Csv) return {};
    return QStringLiteral("station,baud,station_register,baud_register,exception,round_trip_ms");
}

QString scanLine(Format format, const ScanFound& f) {
    // Exactly two registers count as an answer; anything else is reported as an exception. The &
    // 0xFFFF turns a signed value back into the word sent, so -7936 becomes 57600.
    const bool answered = f.registers.size() == 2;
    // The -1 is never printed, because every format below checks answered first.
    const int stationRegister = answered ? f.registers[0] & 0xFFFF : -1;
    const int baudRegister = answered ? f.registers[1] & 0xFFFF : -1;
    switch (format) {
        case Format::Json: {
            QJsonObject o{{QStringLiteral("station"), f.station},
                          {QStringLiteral("baud"), f.baud},
                          {QStringLiteral("round_trip_ms"), f.roundTripMs}};
            if (answered) {
                o.insert(QStringLiteral("station_register"), stationRegister);
                o.insert(QStringLiteral("baud_register"), baudRegister);
            } else {
                // A JSON line carries either the two register keys or exception, never both.
                o.insert(QStringLiteral("exception"), f.exceptionCode);
            }
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        }
        case Format::Csv: {
            // An empty cell for what the module did not say.
            const QStringList cells{QString::number(f.station), QString::number(f.baud),
                                    answered ? QString::number(stationRegister) : QString(),
                                    answered ? QString::number(baudRegister) : QString(),
                                    answered ? QString() : QString::number(f.exceptionCode),
                                    QString::number(f.roundTripMs)};
            return cells.join(QLatin1Char(','));
        }
        case Format::Text: break;
    }
    // Text format: the cases above return, so only Format::Text reaches this point.
    QString line = QStringLiteral("station=%1 baud=%2").arg(f.station).arg(f.baud);
    if (answered)
        line += QStringLiteral(" station_register=%1 baud_register=%2").arg(stationRegister).arg(baudRegister);
    else
        line += QStringLiteral(" exception=%1").arg(f.exceptionCode);
    return line + QStringLiteral(" round_trip_ms=%1").arg(f.roundTripMs);
}

QString answerLine(Format format, const ReadAnswer& a, bool raw) {
    switch (format) {
        case Format::Csv: {
            // The cells follow headerLine's order. The values are tenths, not the raw words.
            QStringList cells{isoTime(a.time), QString::number(a.station), QString::number(a.address)};
            for (int v : a.registers) cells << shownValue(v);
            if (raw) cells << hex(a.request) << hex(a.answer);
            return cells.join(QLatin1Char(','));
        }
        case Format::Json: {
            // The registers as the module sent them, 16-bit words (a baud of 57600 is 57600);
            // the values signed tenths, as the window's boxes show them.
            QJsonArray registers, values;
            for (int v : a.registers) {
                registers.append(v & 0xFFFF);
                values.append(shownValue(v).toDouble());
            }
            QJsonObject o{{QStringLiteral("time"), isoTime(a.time)},
                          {QStringLiteral("station"), a.station},
                          {QStringLiteral("address"), a.address},
                          {QStringLiteral("registers"), registers},
                          {QStringLiteral("values"), values}};
            // A negative round trip (the default -1) means it is unknown, and the key is left out;
            // CSV and text never carry it.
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
    // With raw, the result holds two more indented lines, so it is one answer but not one line.
    if (raw) line += QStringLiteral("\n  发送 %1\n  接收 %2").arg(hex(a.request), hex(a.answer));
    return line;
}

}  // namespace cli
