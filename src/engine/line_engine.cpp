/*
 * Builds the engine's parts on one shared context and routes the serial port's and timers' signals
 * to them.
 */
#include "engine/line_engine.h"

// Intervals in ms: 1 for frame completion, 100 for the dispatcher, 100 for polls and probes, 2000
// for the watchdog. Members are built in the header's declaration order, each after the parts it
// is handed, so reordering those fields would hand parts members not yet built.
LineEngine::LineEngine(SerialControl& serial, TimerFactory& timers, LineClient& client, QObject* parent)
    : QObject(parent),
      m_serial(serial),
      m_timers{timers.create(1), timers.create(100), timers.create(100), timers.create(2000),
               timers.create(PortManager::kLineWatchMs)},
      m_ctx{client, serial, m_timers, m_state, m_events},
      m_ports(m_ctx),
      m_reply(m_ctx, m_ports),
      m_receive(m_ctx, [this] { m_reply.HandleReply(); }),
      m_sender(m_ctx, m_ports),
      m_search(m_ctx, m_receive, m_ports),
      m_commands(m_ctx, m_sender, m_search),
      m_autoReader(m_ctx, m_sender, m_receive, m_search) {
    wire();
}

LineEngine::~LineEngine() = default;

void LineEngine::wire() {
    // Arriving bytes reach the receive path first, then the command queue, then the automatic
    // reader's check.
    connect(&m_serial, &SerialControl::onComm, this, [this] {
        m_receive.onComm();
        m_commands.onComm();
        m_autoReader.pollIfDue();
    });
    connect(&m_serial, &SerialControl::lineLost, this, [this] {
        m_events.lineGone();  // a request out ends here, with its outcome in the counts
        m_ports.onLineLost();
    });
    connect(m_timers.Timer1.get(), &Timer::timeout, this, [this] {
        m_receive.tick();
        m_autoReader.pollIfDue();
    });
    connect(m_timers.Timer2.get(), &Timer::timeout, this, [this] { m_commands.dispatch(); });
    connect(m_timers.Timer3.get(), &Timer::timeout, this, [this] {
        m_autoReader.pollTick();
        m_search.searchTick();
    });
    connect(m_timers.Timer4.get(), &Timer::timeout, this, [this] { m_commands.onWatchdogExpired(); });
    connect(m_timers.LineWatch.get(), &Timer::timeout, this, [this] { m_ports.watchLostLine(); });
}

// Clears the received text and the awaited request before the ticks start, so nothing left from
// earlier is completed or waited on.
void LineEngine::serve() {
    m_state.RxHexSpaced.clear();
    m_state.PendingReq = Pending::None;
    m_timers.Timer1->start();
    m_timers.Timer2->start();
}
