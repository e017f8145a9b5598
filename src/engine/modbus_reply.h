#pragma once
// How one request ended, with what came back. Every request submitted ends in exactly one of
// these outcomes, whoever sent it.
#include "engine/modbus_request.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

enum class ReplyOutcome {
    Answered,     // its own answer came: registers for a read, the confirmation of a write
    Exception,    // the module refused it with an exception code
    // A MODBUS TCP gateway answered instead of the module (its exceptions 0A and 0B): nothing
    // of the module's is known, and the tool did not time out.
    GatewayPathUnavailable,  // 0A: the gateway has no path to the module's line
    GatewayNoResponse,       // 0B: the gateway asked the module and it did not answer
    CheckFailed,  // an answer came damaged (noise, or several modules answering at once)
    Timeout,      // nothing that answers it came in time
    LineLost,     // the port closed or went away before it was answered
    Refused,      // its fields make no frame: nothing was sent
    Cancelled,    // its sender no longer wanted it
    LineTaken,    // another client took the line (a search switching ports or bauds): not sent, or
                  // its answer no longer awaited
};

// The outcome an exception answer stands for: the gateway's own two codes, or the module's.
inline ReplyOutcome exceptionOutcome(int code) {
    if (code == 0x0A) return ReplyOutcome::GatewayPathUnavailable;
    if (code == 0x0B) return ReplyOutcome::GatewayNoResponse;
    return ReplyOutcome::Exception;
}

struct ModbusReply {
    quint64 id = 0;
    ModbusRequest request;
    ReplyOutcome outcome = ReplyOutcome::Timeout;
    int exceptionCode = 0;
    std::vector<int> registers;  // a read's answer (up to 125 registers), as signed 16-bit values
    QByteArray requestFrame;     // the last try's
    QByteArray answerFrame;      // the answer (or the damaged bytes)
    int answeringStation = -1;   // who answered: a station-0 request may be answered by any
    qint64 roundTripMs = -1;
    int attempts = 0;            // frames handed to the line for it
    QString message;             // why, for a refusal or a lost line

    bool ok() const { return outcome == ReplyOutcome::Answered; }
    bool gatewayFailed() const {
        return outcome == ReplyOutcome::GatewayPathUnavailable || outcome == ReplyOutcome::GatewayNoResponse;
    }
};
