#pragma once
// A minimal module behind the fake serial control: answers reads (3, 4) and writes (6, 16) at
// its station and at station 0, only on its port and at its baud rate.
#include "fake_serial.h"

#include <array>

struct FakeModule {
    int port = 3;
    int station = 1;
    QString baud = QStringLiteral("9600");
    std::array<quint16, 256> registers{};
    int requests = 0;

    FakeModule() {
        registers[4] = 1;
        registers[5] = 9600;
    }

    // The answer to a frame, empty for silence.
    QByteArray answer(const FakeSerial::Sent& sent) {
        const QByteArray& f = sent.frame;
        if (sent.port != port || !sent.settings.startsWith(baud + QLatin1Char(','))) return {};
        if (f.size() < 8) return {};
        const int to = quint8(f[0]);
        if (to != 0 && to != station) return {};
        ++requests;
        const int function = quint8(f[1]);
        const int address = quint8(f[2]) * 256 + quint8(f[3]);
        const int count = quint8(f[4]) * 256 + quint8(f[5]);
        QByteArray body;
        body.append(char(station));
        if (function == 3 || function == 4) {
            body.append(char(function));
            body.append(char(2 * count));
            for (int i = 0; i < count; ++i) {
                const quint16 v = registers[(address + i) & 0xFF];
                body.append(char(v >> 8));
                body.append(char(v & 0xFF));
            }
        } else if (function == 6) {
            registers[address & 0xFF] = quint16(count);
            return f;
        } else if (function == 16) {
            for (int i = 0; i < count; ++i)
                registers[(address + i) & 0xFF] = quint16(quint8(f[7 + 2 * i]) * 256 + quint8(f[8 + 2 * i]));
            body.append(f.mid(1, 5));
            // Answered with the old settings; the new ones hold from the next request.
            station = registers[4];
            baud = QString::number(registers[5]);
        } else {
            body.append(char(function | 0x80));
            body.append(char(1));
        }
        return withCrc(body);
    }

    void attach(FakeSerial& serial) {
        serial.responder = [this](const FakeSerial::Sent& sent) { return answer(sent); };
    }
};
