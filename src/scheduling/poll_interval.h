#pragma once
#include <QString>

// The interval entry in milliseconds, rounded (ties to even) and kept within 1..65535 so the
// timer never gets zero, a negative or an overflowing interval.
int pollIntervalMs(const QString& entry);

// Whether the entry is exactly `interval` as a whole number (so it needs no correcting).
bool isExactInterval(const QString& entry, int interval);
