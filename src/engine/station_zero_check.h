#pragma once
// Whether one module alone answers at station 0, before anything is written there: every module
// on the line takes a station-0 write, so with several they would all end at the same station.
// Registers 4 and 5 are asked at station 0. One answer says who answers (its station and baud);
// answers garbled twice in a row are several modules answering at once (once is line noise).
#include "engine/modbus_master.h"

#include <QObject>
#include <functional>

struct StationZeroAnswer {
    enum class Kind { Alone, Several, Nobody, LineFailed };
    Kind kind = Kind::Nobody;
    int station = -1;  // what the one module answered (-1 after an exception answer)
    int baud = -1;
    ModbusReply reply;  // the last request's outcome, for its frames and its reason
};

class StationZeroCheck final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const StationZeroAnswer&)>;
    // A garbled answer is asked again this often before it counts as several modules.
    static constexpr int kTries = 3;

    explicit StationZeroCheck(ModbusMaster& master, QObject* parent = nullptr) : QObject(parent), m_master(master) {}

    // `base` gives the time-out; `done` comes once, unless cancel() comes first.
    void start(const ModbusRequest& base, Done done);
    void cancel();
    bool running() const { return m_pending != 0; }

private:
    void ask();
    void answered(const ModbusReply& reply);

    ModbusMaster& m_master;
    ModbusRequest m_request;
    Done m_done;
    quint64 m_pending = 0;
    int m_tries = 0;
    int m_garbled = 0;
};
