#pragma once
#include "common/tool_context.h"

class ReceivePath;
class PortManager;

// The module search: one probe per Timer3 tick to station 0 on every port found at start-up,
// at 9600 and then 19200 baud, each waiting for its answer or for the watchdog.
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
    bool probeNextPort();
    void endFruitless();

    ToolContext& m_ctx;
    ReceivePath& m_receive;
    PortManager& m_ports;
};
