#include "frames/scan_timing.h"

#include <algorithm>

namespace frames {

int scanTimeoutMs(int baud) {
    // Eight request bytes, nine answer bytes and two silences of 3.5 characters, 11 bits each;
    // then 30 ms for the module's own turnaround and an adapter's latency timer (16 ms on FTDI).
    const int wireMs = (8 + 9 + 7) * 11 * 1000 / std::max(baud, 1) + 1;
    return wireMs + 30;
}

int gatewayScanTimeoutMs() {
    constexpr int kSlowestModuleBaud = 4800;
    constexpr int kNetworkAndGatewayMs = 100;
    return scanTimeoutMs(kSlowestModuleBaud) + kNetworkAndGatewayMs;
}

}  // namespace frames
