#pragma once
// The protocol on one serial line, with no widget under it: requests, receive framing,
// watchdog, queue, automatic reading, the module search, the following of a parameter write,
// the lost-line watch, and the line's events. The window and the command line drive it
// through the same calls and hear from it through their LineClient.
#include "common/line_events.h"
#include "common/timers.h"
#include "common/tool_context.h"
#include "engine/line_client.h"
#include "reply/reply_handler.h"
#include "scheduling/auto_reader.h"
#include "scheduling/commands.h"
#include "scheduling/module_search.h"
#include "scheduling/request_sender.h"
#include "scheduling/request_state.h"
#include "serial/port_manager.h"
#include "serial/receive_path.h"
#include "serial/serial_control.h"

#include <QObject>

class LineEngine final : public QObject {
    Q_OBJECT
public:
    LineEngine(SerialControl& serial, TimerFactory& timers, LineClient& client, QObject* parent = nullptr);
    ~LineEngine() override;

    // Finds the ports that open and lists them with the client.
    void probePorts() { m_ports.probePorts(); }
    // Starts the frame-end and dispatcher ticks: the line is served from here on.
    void serve();

    // What the technician (or a script) asks for; the entries come from the client.
    void open() { m_ports.open(); }
    void close() {
        m_events.lineGone();  // a request out ends here, with its outcome in the counts
        m_ports.close();
    }
    void read() { m_commands.onReadClicked(); }
    void writeData() { m_commands.onWriteDataClicked(); }
    void writeParameters() { m_commands.onWriteParametersClicked(); }
    void search() { m_search.onSearchClicked(); }
    // Ends a running search: a production module cancelled while it is being looked for.
    void endSearch() { m_search.endByCommand(); }
    bool searching() const { return m_search.running(); }
    // The client's automatic-reading wish changed (ticked or cleared, by hand or by setPolling).
    void pollingChanged() { m_autoReader.onCheckChanged(); }
    void portChosen() { m_ports.onPortListClicked(); }
    void baudChosen() { m_ports.onBaudListClicked(); }
    // Maps and probes the ports again, unless a port is open or a search runs.
    void rescan() { m_ports.rescanIfIdle(); }
    // The search looks at this port only: a production bench has its module on a port of
    // its own, and a module on a neighbour's port must not be taken for it.
    void limitSearchTo(int port) {
        for (std::size_t p = 0; p < m_state.PortTable.size(); ++p)
            m_state.PortTable[p] = static_cast<std::int16_t>(static_cast<int>(p) == port ? port : 0);
    }

    bool portOpen() const { return m_serial.portOpen(); }
    // Nothing awaited and nothing queued.
    bool idle() const { return m_state.PendingReq == Pending::None && m_state.QueuedCmd == Queued::None; }
    RequestState& state() { return m_state; }
    Timers& timers() { return m_timers; }
    LineEvents& events() { return m_events; }
    const ReceivePath& receivePath() const { return m_receive; }

private:
    void wire();

    SerialControl& m_serial;
    RequestState m_state;
    Timers m_timers;
    LineEvents m_events;
    ToolContext m_ctx;
    PortManager m_ports;
    ReplyHandler m_reply;
    ReceivePath m_receive;
    RequestSender m_sender;
    ModuleSearch m_search;
    Commands m_commands;
    AutoReader m_autoReader;
};
