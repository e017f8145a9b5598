/*
 * Turns the interval entry into a timer interval of 1 to 65535 ms, and checks whether an entry
 * already reads exactly a given whole number.
 */
#include "scheduling/poll_interval.h"

#include "frames/conversions.h"

#include <cmath>

int pollIntervalMs(const QString& entry) {
    const double ms = frames::roundHalfEven(frames::ReadNumber(entry.toStdString()));
    // NaN, zero and negative results all become 1 ms; for example, 0.4 rounds to 0 and then
    // becomes 1.
    if (std::isnan(ms) || ms < 1) return 1;
    if (ms > 65535) return 65535;
    return static_cast<int>(ms);
}

bool isExactInterval(const QString& entry, int interval) {
    const auto value = frames::StrictNumber(entry.toStdString());
    return value && *value == interval;
}
