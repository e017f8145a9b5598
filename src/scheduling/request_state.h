#pragma once
// What the tool waits for and what waits to go out. At most one answer is awaited at a time.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

// The kind of answer awaited.
enum class Pending : std::uint8_t {
    None = 0,
    Poll = 1,
    ManualRead = 2,
    SingleWrite = 3,
    ParameterWrite = 4,
    DataWrite = 5,
    SearchProbe = 6,
    // Before a write to station 0: is one module alone there? Nothing of the write has gone.
    StationCheck = 7,
};

// The one-place command queue; Search marks a running module search.
enum class Queued : std::uint8_t {
    None = 0,
    Read = 2,
    ParameterWrite = 4,
    DataWrite = 5,
    Search = 6,
};

struct RequestState {
    Pending PendingReq = Pending::None;
    Queued QueuedCmd = Queued::None;
    int TimeoutCount = 0;
    // The frame of the request awaited: what its answer answers.
    QByteArray AwaitedRequest;
    // The frame being interpreted, compact and spaced; empty between frames.
    QString RxHex;
    QString RxHexSpaced;
    // Entry n is n when COMn opened at start-up.
    std::array<std::int16_t, 18> PortTable{};
    // Module search: port of the current probe; 0 for "next port at the pass's first baud",
    // else which of the pass's bauds the next probe on the same port uses; the pass: 0 for
    // 9600 and 19200, 1 for the other bauds of the PC list.
    int SearchPort = 0;
    int SearchStep = 0;
    int SearchPass = 0;
    QString SearchBaud;
    // On a MODBUS TCP gateway's port the search asks unit after unit instead of bauds: the unit
    // the next probe asks, -1 on any other port.
    int SearchUnit = -1;
    // Requests in a row that a MODBUS TCP gateway answered for an unreachable module.
    int GatewayFailures = 0;
};
