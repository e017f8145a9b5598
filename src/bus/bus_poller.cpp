#include "bus/bus_poller.h"

#include "frames/reply_decode.h"
#include "frames/scan_timing.h"
#include "serial/network_endpoint.h"

BusPoller::BusPoller(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, BusModel& model,
                     QObject* parent)
    : QObject(parent), m_master(master), m_serial(serial), m_model(model), m_pause(timers.create(kRoundPauseMs)) {
    connect(m_pause.get(), &Timer::timeout, this, [this] {
        m_pause->stop();
        if (m_phase == Phase::Polling) pollNext();
    });
}

BusPoller::~BusPoller() { stop(); }

int BusPoller::lineBaud() const {
    return m_serial.settings().section(QLatin1Char(','), 0, 0).toInt();
}

bool BusPoller::start(int from, int to) {
    stop();
    if (!m_serial.portOpen()) return false;
    m_baud = lineBaud();
    m_from = from;
    m_to = to;
    m_next = from;
    m_model.clear();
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
    if (reply.outcome != ReplyOutcome::LineLost && reply.outcome != ReplyOutcome::Refused &&
        reply.outcome != ReplyOutcome::LineTaken)
        return false;
    m_phase = Phase::Idle;
    m_pause->stop();
    // The line taken by the search is said as such: its probes found nothing there.
    emit stopped(reply.outcome == ReplyOutcome::LineLost
                     ? QStringLiteral("串口已关闭或已断开，总线读取已停止；重新打开串口后点“扫描”。")
                 : reply.outcome == ReplyOutcome::LineTaken
                     ? QStringLiteral("查找模块占用了串口，总线读取已停止；查找结束后点“扫描”。")
                     : QStringLiteral("总线读取已停止：%1").arg(reply.message));
    return true;
}

bool BusPoller::onGateway() const { return NetworkEndpoint::isGatewayName(m_serial.deviceName(m_serial.commPort())); }

QString BusPoller::baudText() const {
    // A gateway's line runs at the gateway's own setting, whatever the tool's port says.
    return onGateway() ? QStringLiteral("MODBUS TCP 网关（波特率由网关设置）") : QStringLiteral("%1 波特").arg(m_baud);
}

void BusPoller::scanNext() {
    if (m_phase != Phase::Scanning) return;
    if (m_next > m_to) {
        const int found = static_cast<int>(m_model.modules().size());
        m_phase = found > 0 ? Phase::Polling : Phase::Idle;
        emit progress(found > 0 ? QStringLiteral("扫描完成：%1，站号 %2～%3，找到 %4 个模块；正在轮流读取通道。")
                                      .arg(baudText()).arg(m_from).arg(m_to).arg(found)
                                : QStringLiteral("扫描完成：%1，站号 %2～%3，未找到模块。")
                                      .arg(baudText()).arg(m_from).arg(m_to));
        emit finished();
        m_next = 0;
        if (m_phase == Phase::Polling) pollNext();
        return;
    }
    emit progress(QStringLiteral("正在扫描 %1，站号 %2（%3～%4），已找到 %5 个模块…")
                      .arg(baudText()).arg(m_next).arg(m_from).arg(m_to).arg(m_model.modules().size()));
    ModbusRequest probe = ModbusRequest::read(m_next, 4, 2);
    probe.timeoutMs = onGateway() ? frames::gatewayScanTimeoutMs() : frames::scanTimeoutMs(m_baud);
    probe.label = QStringLiteral("总线扫描 站%1").arg(m_next);
    submit(probe, &BusPoller::scanned);
}

void BusPoller::scanned(const ModbusReply& reply) {
    if (lineGone(reply)) return;
    // Only an answer from the station asked counts; an exception answer still says a module is there.
    if ((reply.ok() || reply.outcome == ReplyOutcome::Exception) && reply.answeringStation == reply.request.station) {
        const auto settings = reply::moduleSettings(reply.registers);
        const int baud = reply.ok() && settings ? settings->baud : m_baud;
        m_model.found(reply.request.station, baud);
    }
    ++m_next;
    scanNext();
}

void BusPoller::pollNext() {
    if (m_phase != Phase::Polling) return;
    const auto& modules = m_model.modules();
    if (modules.empty()) return;
    if (m_next >= static_cast<int>(modules.size())) {
        m_next = 0;
        m_pause->start();  // the round is done
        return;
    }
    const int station = modules[static_cast<std::size_t>(m_next)].station;
    ModbusRequest read = ModbusRequest::read(station, 0, BusModule::kChannels);
    read.label = QStringLiteral("总线读取 站%1").arg(station);
    submit(read, &BusPoller::polled);
}

void BusPoller::polled(const ModbusReply& reply) {
    if (lineGone(reply)) return;
    const int station = reply.request.station;
    if (reply.ok())
        m_model.answered(station, reply.roundTripMs, reply.registers);
    else if (reply.outcome != ReplyOutcome::Cancelled)
        m_model.missed(station);
    ++m_next;
    pollNext();
}
