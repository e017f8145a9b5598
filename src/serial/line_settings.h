#pragma once
#include <QSerialPort>
#include <QString>
#include <optional>

// "9600,n,8,1": baud, parity (n, e, o, m, s), data bits 5..8, stop bits 1, 1.5 or 2.
struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    static std::optional<LineSettings> parse(const QString& text);
};
