#pragma once
// How tarveno-cli prints the answers of a read: text for people, CSV and JSON Lines for
// programs. One answer, one line (text with --raw adds the frames).
#include "cli/cli_options.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

namespace cli {

struct ReadAnswer {
    QDateTime time;               // when the answer was complete
    int station = 0;              // station asked
    int address = 0;              // first register
    std::vector<int> registers;   // signed 16-bit values, in order
    QByteArray request, answer;   // the frames, for --raw
    qint64 roundTripMs = -1;
};

// ISO 8601 local time with milliseconds and the UTC offset: 2026-12-13T08:15:02.517+01:00.
QString isoTime(const QDateTime& time);

// The CSV header for a read of `count` registers from `address`: time, station, first
// register, one column per register read (named as the window's recording names them).
// Empty for the other formats.
QString headerLine(Format format, int count, bool raw, int address = 0);

// One answer in the format asked for, without the line end.
QString answerLine(Format format, const ReadAnswer& answer, bool raw);

// A register as the window shows it: tenths with one decimal ("25.0", "-3276.8").
QString shownValue(int registerValue);

}  // namespace cli
