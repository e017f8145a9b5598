#pragma once
// Finds a module on the machine's ports: asks registers 4 and 5 at station 0 (a module answers
// there whatever its address) on each port, at the usual bauds first (9600, 19200: a factory
// module and the common choice), then at the others with waits as short as an answer takes at
// that baud. The search takes the line through the engine: other clients' requests end, said.
//
// What to try goes in as a plan, progress comes out as where it looks, and the result is a
// value: the modules found, where several modules garbled each other, the ports that would not
// open and why. On a MODBUS TCP gateway's port the units are asked one after the other instead.
#include "engine/modbus_master.h"
#include "serial/serial_control.h"

#include <QObject>
#include <map>
#include <vector>

struct FoundModule {
    int port = 0;
    int baud = 0;
    int station = -1;       // registers 4 and 5 as answered; -1 after an exception answer
    int baudRegister = -1;
};

struct SearchPlan {
    std::vector<int> ports;                       // COM numbers, in order
    std::vector<int> usualBauds{9600, 19200};     // the first pass, with the full wait
    std::vector<int> otherBauds;                  // the second pass, with short waits
    int usualTimeoutMs = ModbusRequest::kDefaultTimeoutMs;
    bool all = false;                             // go on after a module is found (other ports)
};

struct SearchResult {
    std::vector<FoundModule> found;
    // Ports and bauds where answers were garbled as several modules answering at once.
    std::vector<std::pair<int, int>> several;
    std::map<int, SerialControl::OpenFailure> unopened;
    bool cancelled = false;
};

// "未找到模块！", the ports that would not open and why, and modules garbling each other.
QString searchFailureText(const SerialControl& serial, const SearchResult& result);

class ModuleFinder final : public QObject {
    Q_OBJECT
public:
    // How long a probe beyond the usual bauds waits: the probe (8 characters) and its answer (9)
    // at 10 bits a character, the module's 3.5 characters of silence before answering, and a
    // margin for the module's own work, a USB adapter's 16 ms hand-over each way and the 11 ms
    // that end a frame.
    static int quickProbeTimeoutMs(int baud);

    ModuleFinder(SerialControl& serial, ModbusMaster& master, QObject* parent = nullptr);

    void start(const SearchPlan& plan);
    // Ends the search now: finished() comes with `cancelled`.
    void cancel();
    bool running() const { return m_running; }

signals:
    // Looking at COMn at a baud now.
    void looking(int port, int baud);
    void finished(const SearchResult& result);

private:
    void probe();
    void answered(const ModbusReply& reply);
    // On to the next baud of the port, the next port or the next pass; false when none is left.
    bool advance();
    bool openPort(int port, int baud);
    void end();

    SerialControl& m_serial;
    ModbusMaster& m_master;
    SearchPlan m_plan;
    SearchResult m_result;
    bool m_running = false;
    int m_pass = 0;
    std::size_t m_portIndex = 0, m_baudIndex = 0;
    bool m_portOpen = false;
    // A MODBUS TCP gateway's port: station 0 is a broadcast there, so unit 0 is asked once and
    // then the units 1–247 one after the other, each with a gateway's round trip; the line's
    // baud is the gateway's own, so no other baud is tried.
    bool m_gateway = false;
    int m_unit = 0;
    int m_garbled = 0;  // garbled answers to the probe at this port and baud
    quint64 m_pending = 0;
};
