#pragma once
#include "common/tool_context.h"

#include <map>

class ReceivePath;
class PortManager;

// The module search: one probe per Timer3 tick to station 0 on every port found at start-up,
// at 9600 and then 19200 baud, each waiting for its answer or for the watchdog. When that finds
// nothing, the ports again at the other bauds of the PC baud list: the tool can set a module
// to any of them.
class ModuleSearch {
public:
    ModuleSearch(ToolContext& ctx, ReceivePath& receive, PortManager& ports)
        : m_ctx(ctx), m_receive(receive), m_ports(ports) {}

    void onSearchClicked();  // Command6
    void searchTick();       // the search half of Timer3

    bool running() const { return m_ctx.state.QueuedCmd == Queued::Search; }
    // A read or write command ends a running search, and its timer with it.
    void endByCommand();
    // The port list, the baud list and Open become usable again.
    void releaseControls();

private:
    // The bauds of the current pass, in the order they are tried on each port.
    QStringList passBauds() const;
    // Opens the next port at the pass's first baud, going on to the next pass when the ports
    // are used up; false when there is none left.
    bool probeNextPort();
    bool openNextPort(const QString& baud);
    void endFruitless();

    ToolContext& m_ctx;
    ReceivePath& m_receive;
    PortManager& m_ports;
    // Ports the search could not open, and why: said with "未找到模块！".
    std::map<int, SerialControl::OpenFailure> m_unopened;
};
