#include "scheduling/line_procedures.h"

#include "engine/module_line.h"
#include "serial/network_endpoint.h"

LineProcedures::LineProcedures(SerialControl& serial, TimerFactory& timers, LineClient& client, QObject* parent)
    : QObject(parent),
      m_serial(serial),
      m_timers{timers.create(1), timers.create(100), timers.create(100), timers.create(2000),
               timers.create(PortManager::kLineWatchMs)},
      m_master(serial, *m_timers.Timer1, *m_timers.Timer4, m_events),
      m_ctx{client, serial, m_timers, m_state, m_events, m_master, this},
      m_ports(m_ctx),
      m_reply(m_ctx, m_ports),
      m_sender(m_ctx, m_ports),
      m_search(m_ctx, m_sender, m_ports),
      m_commands(m_ctx, m_sender, m_search),
      m_autoReader(m_ctx, m_sender, m_search) {
    m_sender.setHandlers({
        [this](Pending answered, const QByteArray& request) { m_reply.HandleReply(answered, request); },
        [this](Pending given, const ModbusRequest& request) {
            m_reply.markStale(given, request);
            m_commands.onWatchdogExpired();
        },
        [this](Pending given, const ModbusReply& reply) {
            m_reply.markStale(given, reply.request);
            m_commands.onGatewayFailure(given, reply.exceptionCode);
        },
    });
    wire();
}

LineProcedures::~LineProcedures() = default;

void LineProcedures::wire() {
    // The master hears the line first (it is connected first); polling goes on after.
    connect(&m_serial, &SerialControl::onComm, this, [this] { m_autoReader.pollIfDue(); });
    connect(&m_serial, &SerialControl::lineLost, this, [this] {
        // A request out ends here, with its outcome; a connection that never stood ends it with
        // the port's reason, not as a lost line.
        m_master.lineGone(lineGoneText(m_serial));
        m_ports.onLineLost();
    });
    connect(&m_master, &ModbusMaster::frameDamaged, this, [this](const QByteArray& bytes) {
        // Damage while another client's request holds the line (the bus window's reads, the
        // check before a station-0 write) is that client's to count and say; the box is for the
        // window's own requests and for noise.
        if (const QObject* holder = m_master.lineHeldBy(); holder && holder != m_ctx.owner) return;
        m_search.noteDamaged(bytes);
        m_ctx.message(Notice::CheckFailed, texts::kCrcError);
    });
    // Every good frame is shown as received, answer or not; only an answer is interpreted, and
    // one nobody awaited is shown as such.
    connect(&m_master, &ModbusMaster::frameNobodyAwaited, this, [this](const QByteArray& frame) {
        m_ctx.client.showUnawaitedFrame(QString::fromLatin1(frame.toHex(' ').toUpper()) + QLatin1Char(' '));
    });
    connect(m_timers.Timer1.get(), &Timer::timeout, this, [this] {
        m_autoReader.pollIfDue();
        m_search.probeIfDue();
    });
    connect(m_timers.Timer2.get(), &Timer::timeout, this, [this] { m_commands.dispatch(); });
    connect(m_timers.Timer3.get(), &Timer::timeout, this, [this] {
        m_autoReader.pollTick();
        m_search.searchTick();
    });
    connect(m_timers.LineWatch.get(), &Timer::timeout, this, [this] { m_ports.watchLostLine(); });
}

void LineProcedures::serve() {
    m_state.RxHexSpaced.clear();
    m_state.PendingReq = Pending::None;
    m_timers.Timer1->start();
    m_timers.Timer2->start();
}

void LineProcedures::close() {
    m_master.lineGone(texts::kPortClosed);  // a request out ends here, with its outcome
    m_ports.close();
}

void LineProcedures::limitSearchTo(const std::set<int>& ports) {
    for (std::size_t p = 0; p < m_state.PortTable.size(); ++p)
        m_state.PortTable[p] = static_cast<std::int16_t>(ports.contains(static_cast<int>(p)) ? p : 0);
}

void LineProcedures::leaveOutOfSearch(int port) {
    if (port > 0 && port < static_cast<int>(m_state.PortTable.size()))
        m_state.PortTable[static_cast<std::size_t>(port)] = 0;
}

bool LineProcedures::onGateway() const {
    return NetworkEndpoint::isGatewayName(m_serial.deviceName(m_serial.commPort()));
}

bool LineProcedures::followTo(int baud) {
    const QString text = QString::number(baud);
    if (!m_serial.setSettings(PortManager::settingsFor(text))) return false;
    m_ctx.client.setBaudText(text);
    return true;
}
