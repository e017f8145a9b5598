/*
 * Turns a settings text such as "9600,n,8,1" into a LineSettings by checking its four
 * comma-separated fields in turn, and gives nothing back at the first field that does not fit.
 */
#include "serial/line_settings.h"

#include <QStringList>

std::optional<LineSettings> LineSettings::parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    // Exactly four fields are needed: "9600,n,8" or "9600,n,8,1,x" is refused before any field is
    // read.
    if (parts.size() != 4) return std::nullopt;
    LineSettings s;

    const QString baudText = parts[0].trimmed();
    bool ok = false;
    const qint64 baud = baudText.toLongLong(&ok);
    // Digits only: "9600.5" or "+9600" are not baud rates the serial layer can take.
    for (QChar c : baudText)
        if (!c.isDigit()) ok = false;
    // Accepted rates run from 50 to 4000000, so "0" or "5000000" parse as numbers but fail here.
    if (!ok || baud < 50 || baud > 4000000) return std::nullopt;
    s.baud = static_cast<qint32>(baud);

    // The parity letter matches in either case, so "N" and "n" both mean no parity, while data and
    // stop bits must match exactly after trimming, so "8.0" is refused.
    const QString parity = parts[1].trimmed().toLower();
    if (parity == QLatin1String("n")) s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("e")) s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("o")) s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("m")) s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("s")) s.parity = QSerialPort::SpaceParity;
    else return std::nullopt;

    const QString bits = parts[2].trimmed();
    if (bits == QLatin1String("5")) s.dataBits = QSerialPort::Data5;
    else if (bits == QLatin1String("6")) s.dataBits = QSerialPort::Data6;
    else if (bits == QLatin1String("7")) s.dataBits = QSerialPort::Data7;
    else if (bits == QLatin1String("8")) s.dataBits = QSerialPort::Data8;
    else return std::nullopt;

    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1")) s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5")) s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2")) s.stopBits = QSerialPort::TwoStop;
    else return std::nullopt;
    return s;
}
