#include "production/production_run.h"

#include "common/texts.h"
#include "engine/line_engine.h"
#include "production/channel_judge.h"

#include <algorithm>

namespace production {

namespace {
// The search's end shows as the engine's queue no longer holding it.
constexpr int kSearchWatchMs = 10;
// Two modules at station 0 garble each other's answers: the check fails where one would pass.
const QString kTwoModules = QStringLiteral("两个模块同时应答（校验错误），请一次只接入一个模块");
}  // namespace

ProductionRun::ProductionRun(LineEngine& engine, ProductionClient& client, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_client(client),
      m_request(std::make_unique<RequestRun>(engine)),
      m_searchWatch(timers.create(kSearchWatchMs)),
      m_checkWatch(timers.create(kSearchWatchMs)),
      m_sampleTimer(timers.create(0)) {
    m_engine.events().addObserver(this);
    m_client.onNotice = [this](Notice kind, const QString& text) { onNotice(kind, text); };
    connect(m_searchWatch.get(), &Timer::timeout, this, [this] {
        if (!m_engine.searching()) searchEnded();
    });
    connect(m_checkWatch.get(), &Timer::timeout, this, &ProductionRun::checkWatchTick);
    connect(m_sampleTimer.get(), &Timer::timeout, this, [this] {
        m_sampleTimer->stop();
        nextSample();
    });
}

ProductionRun::~ProductionRun() {
    m_client.onNotice = nullptr;
    m_engine.events().removeObserver(this);
}

void ProductionRun::start(const TestPlan& plan, int port, const StationSource& stations, ModuleResult header) {
    if (m_running) return;
    m_plan = plan;
    m_stations = stations;
    m_result = std::move(header);
    m_result.started = QDateTime::currentDateTime();
    m_result.planName = plan.name;
    // A bench given a device path (the command line) names that device, not the number it is
    // reached by inside.
    if (m_result.port.isEmpty()) m_result.port = QStringLiteral("COM%1").arg(port);
    m_port = port;
    ++m_runNumber;
    m_running = true;
    m_found = false;
    m_checkFailures = 0;
    m_notFoundText.clear();
    m_failedOutcome.reset();
    m_searches = 0;
    m_settingsTries = 0;
    m_settingsCheckFailures = 0;
    m_writeTries = 0;
    m_writeSent = false;
    m_silentWrite = false;
    m_readBackTries = 0;
    m_failedSamplesInRow = 0;
    m_values.assign(plan.channels.size(), {});
    int highest = 0;
    for (const PlanChannel& channel : plan.channels) highest = std::max(highest, channel.reg);
    m_sampleCount = highest + 1;
    beginSearch();
}

void ProductionRun::beginSearch() {
    ++m_searches;
    m_found = false;
    m_notFoundText.clear();
    // A fresh module is looked for where factory modules are: the usual bauds, station 0.
    if (m_engine.portOpen()) m_engine.close();
    m_client.setPort(m_port);
    m_client.setBaudText(QStringLiteral("9600"));
    m_client.setModuleSettings(0, 9600);
    m_engine.limitSearchTo(m_port);
    m_step = Step::Search;
    emit progress(m_step, m_searches == 1 ? QStringLiteral("正在查找模块（%1）…").arg(m_result.port)
                                          : QStringLiteral("再次查找模块（%1，第 %2 次）…").arg(m_result.port).arg(m_searches));
    m_engine.search();
    m_searchWatch->start();
}

void ProductionRun::cancel() {
    if (!m_running) return;
    m_result.reason = QStringLiteral("已取消");
    if (m_writeSent) {
        // The module may already answer at its new settings: that is kept and said, or nobody
        // would find it again.
        m_result.cancelled = true;
        m_result.reason = QStringLiteral("已取消：模块现在的站号 %1、波特率 %2").arg(m_result.newStation).arg(m_result.newBaud);
    }
    end(Ending::Cancelled);
}

void ProductionRun::lineEvent(const LineEvent& event) {
    if (!m_running || event.kind != LineEvent::Kind::CheckFailed || event.repeatsOutcome) return;
    if (m_step != Step::Search) {
        // A garbled answer gets no time-out of its own: the step goes on once the engine has
        // given the request up.
        if (m_request->running()) m_checkWatch->start();
        return;
    }
    // Two modules answering one request at once leave what both sent alike (length, function)
    // and garble the rest. Bytes heard at the wrong baud look nothing like an answer: that is a
    // module at another baud, which the search goes on to find.
    const QByteArray& b = event.bytes;
    const bool answerShaped = b.size() == 9 && static_cast<unsigned char>(b[1]) == 0x03 && b[2] == 4;
    if (answerShaped) ++m_checkFailures;
}

void ProductionRun::checkWatchTick() {
    if (!m_running || !m_request->running()) return m_checkWatch->stop();
    if (!m_engine.idle()) return;
    RequestResult garbled;
    garbled.outcome = RequestOutcome::CheckFailed;
    settle(garbled);
}

void ProductionRun::onNotice(Notice kind, const QString& text) {
    if (!m_running) return;
    m_request->notice(kind, text);
    if (m_step != Step::Search) return;
    if (kind == Notice::ModuleConnected) m_found = true;
    else if (kind == Notice::ModuleNotFound || kind == Notice::PortProblem) m_notFoundText = text;
}

void ProductionRun::searchEnded() {
    m_searchWatch->stop();
    if (!m_running || m_step != Step::Search) return;
    if (!m_found) {
        // Two modules garble every answer; one bad frame from one module is line noise.
        if (m_checkFailures > 1) return fail(Ending::NotFound, kTwoModules);
        // "未找到模块！" alone, or followed by the ports that would not open.
        const bool portTrouble = !m_notFoundText.isEmpty() && m_notFoundText != texts::kModuleNotFound;
        if (portTrouble) return fail(Ending::PortFailed, m_notFoundText);
        // One probe per baud: a single lost answer would pass a module by.
        if (m_searches < kSearches) return beginSearch();
        return fail(Ending::NotFound, QStringLiteral("未找到模块"));
    }
    m_foundBaud = m_client.baudText();
    readSettings();
}

void ProductionRun::request(void (ProductionRun::*then)(const RequestResult&), const std::function<void()>& issue) {
    QObject::disconnect(m_requestDone);
    m_checkWatch->stop();
    m_then = then;
    m_requestDone = connect(m_request.get(), &RequestRun::finished, this, &ProductionRun::settle);
    m_request->start(issue);
}

void ProductionRun::settle(const RequestResult& r) {
    QObject::disconnect(m_requestDone);
    m_checkWatch->stop();
    if (m_running && m_then) (this->*m_then)(r);
}

QString ProductionRun::failure(const RequestResult& r) {
    switch (r.outcome) {
        case RequestOutcome::Answered: return {};
        case RequestOutcome::Exception: return texts::writeException(r.exceptionCode);
        case RequestOutcome::CheckFailed: return texts::kCrcError;
        case RequestOutcome::Timeout: return QStringLiteral("无应答");
        case RequestOutcome::PortFailed:
        case RequestOutcome::Refused: return r.message;
    }
    return {};
}

void ProductionRun::readSettings() {
    m_step = Step::ReadSettings;
    ++m_settingsTries;
    // The probe's answer named the module's own station; asking it there shows it alone
    // answers to that address.
    const int station = std::max(1, m_client.moduleStationText().toInt());
    emit progress(m_step, QStringLiteral("读取模块站号和波特率（站号 %1）%2…")
                              .arg(station)
                              .arg(m_settingsTries > 1 ? QStringLiteral("（重试）") : QString()));
    request(&ProductionRun::settingsRead, [this, station] {
        m_client.setRead(station, 4, 2);
        m_engine.read();
    });
}

void ProductionRun::settingsRead(const RequestResult& r) {
    if (r.outcome == RequestOutcome::PortFailed) return fail(Ending::PortFailed, r.message, r.outcome);
    if (r.outcome != RequestOutcome::Answered || !r.registers || r.registers->size() != 2) {
        if (r.outcome == RequestOutcome::CheckFailed) ++m_settingsCheckFailures;
        if (m_settingsTries <= kStepRetries && r.outcome != RequestOutcome::Exception) return readSettings();
        // Every try garbled: two modules answering together, not a noisy line.
        if (m_settingsCheckFailures == m_settingsTries) return fail(Ending::StepFailed, kTwoModules, r.outcome);
        return fail(Ending::StepFailed, QStringLiteral("读取模块参数失败：") + failure(r), r.outcome);
    }
    m_result.oldStation = (*r.registers)[0];
    m_result.oldBaud = (*r.registers)[1] & 0xFFFF;
    write();
}

void ProductionRun::addressModuleAt(int station, const QString& baud) {
    m_client.setBaudText(baud);
    m_engine.baudChosen();
    m_client.setRead(station, 4, 2);
}

void ProductionRun::write() {
    m_step = Step::Write;
    if (m_result.newStation < 0) {
        // The station is taken once: a write tried again gives the same one.
        if (!m_stations) return fail(Ending::StepFailed, QStringLiteral("没有可分配的站号"));
        emit progress(m_step, QStringLiteral("取站号…"));
        const int run = m_runNumber;
        m_stations([this, run](std::optional<int> station, const QString& error) { stationGiven(run, station, error); });
        return;
    }
    ++m_writeTries;
    emit progress(m_step, QStringLiteral("写入站号 %1、波特率 %2%3…")
                              .arg(m_result.newStation)
                              .arg(m_result.newBaud)
                              .arg(m_writeTries > 1 ? QStringLiteral("（重试）") : QString()));
    // Addressed where the settings were read: the module's own station, at the baud found.
    if (m_writeTries > 1) addressModuleAt(m_result.oldStation, m_foundBaud);
    m_writeSent = true;
    request(&ProductionRun::written, [this] {
        m_client.setModuleSettings(m_result.newStation, m_result.newBaud);
        m_engine.writeParameters();
    });
}

void ProductionRun::stationGiven(int run, std::optional<int> station, const QString& error) {
    if (!m_running || run != m_runNumber || m_step != Step::Write || m_result.newStation >= 0) return;
    if (!station) return fail(Ending::StepFailed, error.isEmpty() ? QStringLiteral("没有可分配的站号") : error);
    m_result.newStation = *station;
    m_result.newBaud = m_plan.baud;
    write();
}

void ProductionRun::written(const RequestResult& r) {
    if (r.outcome == RequestOutcome::PortFailed) return fail(Ending::PortFailed, r.message, r.outcome);
    m_readBackTries = 0;
    m_silentWrite = false;
    if (r.outcome == RequestOutcome::Answered && r.followed) return readBack();
    if (r.outcome == RequestOutcome::Answered) return fail(Ending::StepFailed, r.message, RequestOutcome::PortFailed);
    if (r.outcome == RequestOutcome::Exception) return fail(Ending::StepFailed, failure(r), r.outcome);
    // No answer, or a garbled one: the module may have taken the settings all the same. Only
    // the read-back at the new settings can tell.
    m_silentWrite = true;
    m_failedOutcome = r.outcome;
    addressModuleAt(m_result.newStation, QString::number(m_result.newBaud));
    readBack();
}

void ProductionRun::readBack() {
    m_step = Step::ReadBack;
    ++m_readBackTries;
    emit progress(m_step, QStringLiteral("在新设置下读回（站号 %1，%2）%3…")
                              .arg(m_result.newStation)
                              .arg(m_result.newBaud)
                              .arg(m_readBackTries > 1 ? QStringLiteral("（重试）") : QString()));
    request(&ProductionRun::readBackDone, [this] {
        m_client.setRead(m_result.newStation, 4, 2);
        m_engine.read();
    });
}

void ProductionRun::readBackDone(const RequestResult& r) {
    if (r.outcome == RequestOutcome::PortFailed) return fail(Ending::PortFailed, r.message, r.outcome);
    if (r.outcome != RequestOutcome::Answered || !r.registers || r.registers->size() != 2) {
        // A module a little slow to switch, or a lost answer: asked again.
        if (m_readBackTries <= kStepRetries) return readBack();
        // Not at the new settings after an unanswered write: the write did not reach it.
        if (m_silentWrite && m_writeTries <= kStepRetries) return write();
        return fail(Ending::StepFailed,
                    m_silentWrite ? QStringLiteral("写入通信参数时模块无应答") : QStringLiteral("写入后模块无应答"),
                    r.outcome);
    }
    const int station = (*r.registers)[0];
    const int baud = (*r.registers)[1] & 0xFFFF;
    if (station != m_result.newStation || baud != m_result.newBaud)
        return fail(Ending::StepFailed, QStringLiteral("写入后模块寄存器4、5为 %1、%2，应为 %3、%4")
                                            .arg(station).arg(baud).arg(m_result.newStation).arg(m_result.newBaud));
    m_failedOutcome.reset();
    m_step = Step::Samples;
    nextSample();
}

void ProductionRun::nextSample() {
    if (!m_running) return;
    const int taken = m_values.empty() ? 0 : static_cast<int>(m_values.front().size());
    emit progress(m_step, QStringLiteral("采样 %1/%2%3…")
                              .arg(taken + 1)
                              .arg(m_plan.samples)
                              .arg(m_failedSamplesInRow > 0 ? QStringLiteral("（重试）") : QString()));
    m_sinceSample.start();
    request(&ProductionRun::sampleDone, [this] {
        m_client.setRead(m_result.newStation, 0, m_sampleCount);
        m_engine.read();
    });
}

void ProductionRun::sampleDone(const RequestResult& r) {
    if (r.outcome == RequestOutcome::PortFailed) return fail(Ending::PortFailed, r.message, r.outcome);
    const bool whole = r.outcome == RequestOutcome::Answered && r.registers &&
                       static_cast<int>(r.registers->size()) == m_sampleCount;
    if (!whole) {
        // One lost answer on a noisy line is no verdict on the module; several in a row are.
        if (++m_failedSamplesInRow > kSampleRetries) {
            // Two modules given the same station answer together, and their values differ.
            const QString why = r.outcome == RequestOutcome::CheckFailed
                                    ? QStringLiteral("采样时校验错误（可能有两个模块同时应答）")
                                    : QStringLiteral("采样时模块无应答：") + failure(r);
            return fail(Ending::StepFailed, why, r.outcome);
        }
    } else {
        m_failedSamplesInRow = 0;
        for (std::size_t i = 0; i < m_plan.channels.size(); ++i)
            m_values[i].push_back((*r.registers)[static_cast<std::size_t>(m_plan.channels[i].reg)] / 10.0);
    }
    const int taken = m_values.empty() ? m_plan.samples : static_cast<int>(m_values.front().size());
    if (taken >= m_plan.samples) return judge();
    // The interval runs from one sample's start to the next.
    m_sampleTimer->setInterval(static_cast<int>(std::max<qint64>(0, m_plan.intervalMs - m_sinceSample.elapsed())));
    m_sampleTimer->start();
}

void ProductionRun::judge() {
    m_result.channels.clear();
    for (std::size_t i = 0; i < m_plan.channels.size(); ++i)
        m_result.channels.push_back(judgeChannel(m_plan.channels[i], m_values[i], m_plan.noiseLimit));
    judgeModule(m_result);
    m_step = Step::Judged;
    end(Ending::Measured);
}

void ProductionRun::fail(Ending ending, const QString& reason, std::optional<RequestOutcome> outcome) {
    m_failedOutcome = outcome;
    m_result.measured = false;
    m_result.pass = false;
    m_result.reason = reason;
    end(ending);
}

void ProductionRun::end(Ending ending) {
    m_running = false;
    m_searchWatch->stop();
    m_checkWatch->stop();
    m_sampleTimer->stop();
    QObject::disconnect(m_requestDone);
    if (m_engine.searching()) m_engine.endSearch();
    // The next module is found afresh; the bench's port is free for the window meanwhile.
    if (m_engine.portOpen()) m_engine.close();
    m_result.finished = QDateTime::currentDateTime();
    emit finished(m_result, ending);
}

}  // namespace production
