#pragma once
// How tarveno-cli prints the answers of a read: text for people, CSV and JSON Lines for
// programs. One answer, one line (text with --raw adds the frames).
#include "cli/cli_options.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTextStream>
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

// A module found by a scan: its registers 4 and 5 as the module sent them (16-bit words), or
// the exception it answered with.
struct ScanFound {
    int station = 0;
    int baud = 0;
    std::vector<int> registers;  // empty when it answered with an exception
    int exceptionCode = 0;
    qint64 roundTripMs = -1;
};

// The scan's lines: text "station=2 baud=9600 station_register=2 baud_register=9600
// round_trip_ms=21", CSV with one header line, or JSON Lines.
QString scanHeaderLine(Format format);
QString scanLine(Format format, const ScanFound& found);

// ISO 8601 local time with milliseconds and the UTC offset: 2026-12-13T08:15:02.517+01:00.
QString isoTime(const QDateTime& time);

// The CSV header for a read of `count` registers from `address`: time, station, first
// register, one column per register read (named as the window's recording names them).
// Empty for the other formats.
QString headerLine(Format format, int count, bool raw, int address = 0);

// One answer in the format asked for, without the line end.
QString answerLine(Format format, const ReadAnswer& answer, bool raw);

// Flushes `out` and says whether everything reached its file: a full disk or a reader that
// has gone (a closed pipe) shows here. Otherwise `why` names it, in the tool's language.
bool flushed(QTextStream& out, QString* why);

// A register as the window shows it: tenths with one decimal ("25.0", "-3276.8").
QString shownValue(int registerValue);

}  // namespace cli
