#pragma once
// The procedures a technician runs on a line — reading, automatic reading, writing, the module
// search, the communication-parameter write and its following, opening, closing and the
// lost-line watch — as the designed window runs them, standing on the master that every
// request goes through. The window drives them with its entries through a LineClient; the
// command line and the production test reuse the search.
#include "common/timers.h"
#include "engine/line_events.h"
#include "engine/modbus_master.h"
#include "scheduling/reply_handler.h"
#include "scheduling/auto_reader.h"
#include "scheduling/commands.h"
#include "scheduling/line_client.h"
#include "scheduling/module_search.h"
#include "scheduling/port_manager.h"
#include "scheduling/request_sender.h"
#include "scheduling/request_state.h"
#include "scheduling/tool_context.h"
#include "serial/serial_control.h"

#include <QObject>
#include <set>

class LineProcedures final : public QObject {
    Q_OBJECT
public:
    LineProcedures(SerialControl& serial, TimerFactory& timers, LineClient& client, QObject* parent = nullptr);
    ~LineProcedures() override;

    // Finds the ports that open and lists them with the client.
    void probePorts() { m_ports.probePorts(); }
    // Starts the frame-end and dispatcher ticks: the line is served from here on.
    void serve();

    // What the technician asks for; the entries come from the client.
    void open() { m_ports.open(); }
    void close();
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
    // The search looks at these ports only: a production bench has its module on a port of its
    // own, and a module on a neighbour's port must not be taken for it; a script that found a
    // module on a port goes on with the others.
    void limitSearchTo(const std::set<int>& ports);
    void leaveOutOfSearch(int port);

    // The line goes to another baud: a module re-addressed by a script or the production test
    // answers there from now on. False when the port refuses it.
    bool followTo(int baud);

    bool portOpen() const { return m_serial.portOpen(); }
    // The line's port is a MODBUS TCP gateway's: station 0 is a broadcast nobody answers there.
    bool onGateway() const;
    // Nothing awaited and nothing queued.
    bool idle() const {
        return m_state.PendingReq == Pending::None && m_state.QueuedCmd == Queued::None && !m_master.busy();
    }
    RequestState& state() { return m_state; }
    Timers& timers() { return m_timers; }
    LineEvents& events() { return m_events; }
    ModbusMaster& master() { return m_master; }
    const ReceivePath& receivePath() const { return m_master.receivePath(); }
    void addSampleListener(ToolContext::SampleListener listener) {
        m_ctx.sampleListeners.push_back(std::move(listener));
    }

private:
    void wire();

    SerialControl& m_serial;
    RequestState m_state;
    Timers m_timers;
    LineEvents m_events;
    ModbusMaster m_master;
    ToolContext m_ctx;
    PortManager m_ports;
    ReplyHandler m_reply;
    RequestSender m_sender;
    ModuleSearch m_search;
    Commands m_commands;
    AutoReader m_autoReader;
};
