#pragma once
// A request as values, the way a script or a production step thinks of it: which module, which
// function, which registers, how long to wait and how often to try again. The frame on the
// wire is made from these in one place, and a request whose fields cannot make a frame is
// refused before anything is sent.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct ModbusRequest {
    // The window's watchdog: two seconds from the frame leaving until its answer.
    static constexpr int kDefaultTimeoutMs = 2000;
    static constexpr int kHighestStation = 247;
    // What one read answer can carry (its byte count is one byte).
    static constexpr int kMostReadRegisters = 125;
    static constexpr int kMostWrittenRegisters = 123;

    int station = 1;   // 0 reaches every module on the line; any one of them may answer
    int function = 3;  // 1 to 4 read, 6 writes one register, 16 several
    int address = 0;
    int count = 1;                     // registers (or bits) read
    std::vector<std::uint16_t> words;  // registers written
    int timeoutMs = kDefaultTimeoutMs;
    int retries = 0;  // further tries after a time-out or a damaged answer
    // A damaged answer settles the request at once (and a retry follows if one is left). The
    // designed window leaves such a request to its watchdog instead: a good answer may still
    // come, and the watchdog counts the miss.
    bool waitPastDamage = false;
    QString label;  // the request in words for the traffic record; made from the fields when empty

    static ModbusRequest read(int station, int address, int count, int function = 3);
    static ModbusRequest write(int station, int address, std::vector<std::uint16_t> words);

    // The request a frame asks for, with its fields as the frame gives them (refusal() tells
    // whether the engine serves it); nothing for a frame of no request's shape.
    static std::optional<ModbusRequest> fromFrame(const QByteArray& frame);

    // Why no frame can be made of the fields, in the tool's words; empty when one can.
    QString refusal() const;
    // The frame with its check code; empty when refused.
    QByteArray frame() const;
    QString describe() const;
};
