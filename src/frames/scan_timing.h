#pragma once
// How long to wait for one station while looking along a line: shared by the command line's
// scan and the window's bus view, so both give a silent station the same time.

namespace frames {

// The request and the answer on the wire at `baud`, the module's turnaround, and room for a
// USB adapter's latency.
int scanTimeoutMs(int baud);

// The same through a MODBUS TCP gateway, whose line runs at a baud the tool is not told: the
// slowest line a module runs at (4800 baud) and 100 ms for the network and the gateway's own work
// (it waits out its own line's silences before it passes an answer on).
// A gateway that answers an absent station with its exception 0B ends the wait sooner.
int gatewayScanTimeoutMs();

}  // namespace frames
