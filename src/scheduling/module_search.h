#pragma once
#include "scheduling/tool_context.h"

#include <map>

class RequestSender;
class PortManager;

// The module search: one probe per Timer3 tick to station 0 on every port found at start-up,
// at 9600 and then 19200 baud, each waiting for its answer or for the watchdog. When that finds
// nothing, the ports again at the other bauds of the PC baud list: the tool can set a module
// to any of them. Those probes wait only as long as an answer takes at their baud.
//
// A MODBUS TCP gateway's port has no baud to try (its line runs at the gateway's setting), and
// station 0 is a broadcast there that most gateways pass on without awaiting an answer. It is
// searched once, in the first pass: unit 0 (a gateway that forwards it gets the lone module's
// answer), then units 1 to 247 one after the other, each as soon as the last has ended and
// waiting only a gateway's round trip; the first module that answers is the one found. A
// gateway's own exceptions (0A, 0B) say no module is there.
class ModuleSearch {
public:
    ModuleSearch(ToolContext& ctx, RequestSender& sender, PortManager& ports)
        : m_ctx(ctx), m_sender(sender), m_ports(ports) {}

    void onSearchClicked();  // Command6
    void searchTick();       // the search half of Timer3
    // On the 1 ms tick: beyond the usual bauds the next probe goes out as soon as the last one
    // ended, not at the next Timer3 tick; a poll interval's wait would outlast their answers.
    void probeIfDue();

    bool running() const { return m_ctx.state.QueuedCmd == Queued::Search; }
    // A read or write command ends a running search, and its timer with it.
    void endByCommand();
    // The port list, the baud list and Open become usable again.
    void releaseControls();
    // A frame failed its check: during the search, answer-shaped bytes that fail are several
    // modules answering station 0 at once.
    void noteDamaged(const QByteArray& bytes);

private:
    void openWhereSeveralAnswered();
    // The bauds of the current pass, in the order they are tried on each port.
    QStringList passBauds() const;
    // Opens the next port at the pass's first baud, going on to the next pass when the ports
    // are used up; false when there is none left.
    bool probeNextPort();
    bool openNextPort(const QString& baud);
    // On a gateway's port: the probe to the next unit, or on to the next port after unit 247.
    void probeNextUnit();
    void endFruitless();

    ToolContext& m_ctx;
    RequestSender& m_sender;
    PortManager& m_ports;
    // Ports the search could not open, and why: said with "未找到模块！".
    std::map<int, SerialControl::OpenFailure> m_unopened;
    bool m_overlapped = false;
    // Where the overlapping answers were heard: the line is left open there for the bus window.
    int m_overlapPort = 0;
    QString m_overlapBaud;
};
