#pragma once
#include <QDateTime>
#include <QString>
#include <array>
// One good read answer as the window shows it.
struct ChannelSample {
    QDateTime time;                 // local time the answer was complete
    int station = 0;                // station that was asked
    int firstAddress = 0;           // first register read
    int count = 0;                  // registers the answer carried: channels 1..count are new
    std::array<QString, 14> shown;  // the 14 channel boxes' texts after the answer ("25.0", "-3276.8", or empty)
};
