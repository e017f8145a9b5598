#pragma once
// How long to wait for one station while looking along a line: shared by the command line's
// scan and the window's bus view, so both give a silent station the same time.

namespace frames {

// The request and the answer on the wire at `baud`, the module's turnaround, and room for a
// USB adapter's latency.
int scanTimeoutMs(int baud);

}  // namespace frames
