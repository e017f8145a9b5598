#include "bus/bus_poller.h"

#include "bus/bus_texts.h"
#include "frames/reply_decode.h"
#include "frames/scan_timing.h"
#include "serial/network_endpoint.h"

BusPoller::BusPoller(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, BusModel& model,
                     QObject* parent)
    : QObject(parent), m_master(master), m_serial(serial), m_model(model), m_pause(timers.create(kRoundPauseMs)) {
    connect(m_pause.get(), &Timer::timeout, this, [this] {
        m_pause->stop();
        if (m_phase != Phase::Polling) return;
        beginRound();
        pollNext();
    });
    // The master says of every damaged frame; those that came while one of this view's
    // requests held the line are this view's to count (the main window shows no box for them).
    connect(&m_master, &ModbusMaster::frameDamaged, this, [this] {
        if (m_master.lineHeldBy() != this) return;
        emit damagedFramesChanged(++m_damagedFrames);
    });
}

BusPoller::~BusPoller() { stop(); }

int BusPoller::lineBaud() const {
    return m_serial.settings().section(QLatin1Char(','), 0, 0).toInt();
}

int BusPoller::askedEvery(int station) const {
    const auto it = m_paces.find(station);
    return it == m_paces.end() ? 1 : it->second.every();
}

bool BusPoller::start(int from, int to) {
    stop();
    m_from = from;
    m_to = to;
    m_damagedFrames = 0;
    emit damagedFramesChanged(0);
    if (!m_serial.portOpen()) {
        // Scanned as soon as the main window opens a port.
        m_phase = Phase::WaitingForLine;
        m_lostPort = 0;
        m_lostWhileScanning = true;
        return false;
    }
    m_baud = lineBaud();
    m_next = from;
    m_model.clear();
    m_paces.clear();
    m_phase = Phase::Scanning;
    scanNext();
    return true;
}

void BusPoller::stop() {
    m_pause->stop();
    m_phase = Phase::Idle;
    if (m_out != 0) {
        const quint64 out = m_out;
        m_out = 0;
        m_master.cancel(out);
    }
}

void BusPoller::lineOpened() {
    if (m_phase != Phase::WaitingForLine || !m_serial.portOpen()) return;
    const bool sameLine = m_lostPort != 0 && m_serial.commPort() == m_lostPort && m_serial.settings() == m_lostSettings;
    if (!sameLine) {
        // Other modules may be there, at another baud: what was found no longer holds.
        if (m_lostPort != 0) emit progress(bus_texts::kLineChanged);
        start(m_from, m_to);
        return;
    }
    if (m_lostWhileScanning) {
        // The station it was asking is asked again.
        m_phase = Phase::Scanning;
        scanNext();
        return;
    }
    m_phase = Phase::Polling;
    emit progress(bus_texts::resumed(static_cast<int>(m_model.modules().size())));
    beginRound();
    pollNext();
}

void BusPoller::submit(const ModbusRequest& request, void (BusPoller::*handler)(const ModbusReply&)) {
    const quint64 id = m_master.submit(request, [this, handler](const ModbusReply& reply) {
        // A reply to a request stop() gave up is not ours any more; one that comes at once (a
        // closed port) comes before submit() returns its id.
        if (m_out != 0 && reply.id != m_out) return;
        if (m_out == 0 && m_phase == Phase::Idle) return;
        m_out = 0;
        m_settled = reply.id;
        (this->*handler)(reply);
    }, this);
    if (m_settled != id) m_out = id;
}

bool BusPoller::lineGone(const ModbusReply& reply) {
    if (reply.outcome == ReplyOutcome::Refused) {
        m_phase = Phase::Idle;
        m_pause->stop();
        emit stopped(bus_texts::stoppedBecause(reply.message));
        return true;
    }
    if (reply.outcome != ReplyOutcome::LineLost && reply.outcome != ReplyOutcome::LineTaken) return false;
    // Paused, not ended: the main window takes the line back (a reconnect, the search's end)
    // and the reads go on from where they were.
    m_lostWhileScanning = m_phase == Phase::Scanning;
    m_lostPort = m_serial.commPort();
    m_lostSettings = m_serial.settings();
    m_phase = Phase::WaitingForLine;
    m_pause->stop();
    emit progress(reply.outcome == ReplyOutcome::LineTaken ? bus_texts::kWaitingForSearch : bus_texts::kWaitingForLine);
    return true;
}

bool BusPoller::onGateway() const { return NetworkEndpoint::isGatewayName(m_serial.deviceName(m_serial.commPort())); }

QString BusPoller::baudText() const {
    // A gateway's line runs at the gateway's own setting, whatever the tool's port says.
    return onGateway() ? bus_texts::kGatewayBaud : bus_texts::lineBaud(m_baud);
}

void BusPoller::scanNext() {
    if (m_phase != Phase::Scanning) return;
    if (m_next > m_to) {
        const int found = static_cast<int>(m_model.modules().size());
        m_phase = found > 0 ? Phase::Polling : Phase::Idle;
        emit progress(bus_texts::scanDone(baudText(), m_from, m_to, found, m_model.severalCount()));
        emit finished();
        if (m_phase == Phase::Polling) {
            beginRound();
            pollNext();
        }
        return;
    }
    emit progress(bus_texts::scanning(baudText(), m_next, m_from, m_to, static_cast<int>(m_model.modules().size())));
    m_asked = 0;
    m_garbled = 0;
    askStation();
}

void BusPoller::askStation() {
    ++m_asked;
    ModbusRequest probe = ModbusRequest::read(m_next, 4, 2);
    probe.timeoutMs = onGateway() ? frames::gatewayScanTimeoutMs() : frames::scanTimeoutMs(m_baud);
    probe.label = QStringLiteral("总线扫描 站%1").arg(m_next);
    submit(probe, &BusPoller::scanned);
}

void BusPoller::scanned(const ModbusReply& reply) {
    if (lineGone(reply)) return;
    if (reply.outcome == ReplyOutcome::Cancelled) return;
    // Only an answer from the station asked counts; an exception answer still says a module is there.
    if ((reply.ok() || reply.outcome == ReplyOutcome::Exception) && reply.answeringStation == reply.request.station) {
        const auto settings = reply::moduleSettings(reply.registers);
        const int baud = reply.ok() && settings ? settings->baud : m_baud;
        m_model.found(reply.request.station, baud);
        return stationDone();
    }
    if (reply.outcome == ReplyOutcome::CheckFailed) ++m_garbled;
    // Silence at a station nobody has answered from is nobody there, at the scan's one ask.
    if (m_garbled > 0 && m_asked < kScanAsks) return askStation();
    if (m_garbled >= kGarbledForSeveral) m_model.foundSeveral(reply.request.station);
    stationDone();
}

void BusPoller::stationDone() {
    ++m_next;
    scanNext();
}

void BusPoller::beginRound() {
    m_round.clear();
    m_next = 0;
    for (const BusModule& m : m_model.modules())
        if (m_paces[m.station].roundBegins()) m_round.push_back(m.station);
}

void BusPoller::pollNext() {
    if (m_phase != Phase::Polling) return;
    if (m_next >= static_cast<int>(m_round.size())) {
        m_pause->start();  // the round is done
        return;
    }
    const int station = m_round[static_cast<std::size_t>(m_next)];
    ModbusRequest read = ModbusRequest::read(station, 0, BusModule::kChannels);
    read.label = QStringLiteral("总线读取 站%1").arg(station);
    submit(read, &BusPoller::polled);
}

void BusPoller::polled(const ModbusReply& reply) {
    if (lineGone(reply)) return;
    if (reply.outcome == ReplyOutcome::Cancelled) return;
    const int station = reply.request.station;
    AskingPace& pace = m_paces[station];
    switch (reply.outcome) {
        case ReplyOutcome::Answered:
            pace.answered();
            m_model.answered(station, reply.roundTripMs, reply.registers);
            break;
        // Something is there and answered at once: asked again next round. (An exception to
        // reading the channels is no reading either.)
        case ReplyOutcome::CheckFailed:
        case ReplyOutcome::Exception:
            pace.answered();
            m_model.damaged(station);
            break;
        // Nothing came, or a gateway says the module did not answer: a whole time-out spent.
        default:
            pace.silent();
            m_model.silent(station, pace.every());
            break;
    }
    ++m_next;
    pollNext();
}
