#include "production/production_run.h"

#include "common/texts.h"
#include "engine/module_line.h"
#include "production/channel_judge.h"
#include "frames/reply_decode.h"
#include "serial/network_texts.h"

#include <algorithm>

namespace production {

namespace {
// Two modules at station 0 garble each other's answers: the check fails where one would pass.
const QString kTwoModules = QStringLiteral("两个模块同时应答（校验错误），请一次只接入一个模块");
}  // namespace

const std::vector<int>& ProductionRun::bauds() {
    static const std::vector<int> list{4800, 9600, 19200, 38400, 57600};
    return list;
}

ProductionRun::ProductionRun(ModuleLine& line, QObject* parent)
    : QObject(parent), m_line(line), m_finder(line.serial(), line.master(), this), m_sampleTimer(line.timers().create(0)) {
    connect(&m_finder, &ModuleFinder::finished, this, &ProductionRun::searchEnded);
    m_line.events().addObserver(this);
    connect(m_sampleTimer.get(), &Timer::timeout, this, [this] {
        m_sampleTimer->stop();
        nextSample();
    });
}

ProductionRun::~ProductionRun() { m_line.events().removeObserver(this); }

void ProductionRun::start(const TestPlan& plan, int port, const StationSource& stations, ModuleResult header,
                          OnCommissioned onCommissioned) {
    if (m_running) return;
    m_plan = plan;
    m_stations = stations;
    m_onCommissioned = onCommissioned;
    m_result = std::move(header);
    m_result.retest = Retest::None;
    m_result.started = QDateTime::currentDateTime();
    m_result.planName = plan.name;
    m_result.plannedSamples = plan.samples;
    m_result.intervalMs = plan.intervalMs;
    m_result.noiseLimit = plan.noiseLimit;
    m_result.answers = ModuleResult::Answers::AtOld;
    // A bench given a device path (the command line) names that device, not the number it is
    // reached by inside.
    if (m_result.port.isEmpty()) m_result.port = QStringLiteral("COM%1").arg(port);
    m_port = port;
    ++m_runNumber;
    m_running = true;
    m_failedOutcome.reset();
    m_searches = 0;
    m_settingsTries = 0;
    m_settingsCheckFailures = 0;
    m_writeTries = 0;
    m_silentWrite = false;
    m_secondAnswers = 0;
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
    // A fresh module is looked for where factory modules are: station 0, the usual bauds
    // first, on the bench's own port only (a neighbour's module must not be taken for it).
    if (m_line.portOpen()) m_line.close();
    SearchPlan plan;
    plan.ports = {m_port};
    for (int baud : bauds())
        if (std::find(plan.usualBauds.begin(), plan.usualBauds.end(), baud) == plan.usualBauds.end())
            plan.otherBauds.push_back(baud);
    m_step = Step::Search;
    emit progress(m_step, m_searches == 1 ? QStringLiteral("正在查找模块（%1）…").arg(m_result.port)
                                          : QStringLiteral("再次查找模块（%1，第 %2 次）…").arg(m_result.port).arg(m_searches));
    m_finder.start(plan);
}

void ProductionRun::cancel() {
    if (!m_running) return;
    m_result.reason = QStringLiteral("已取消，模块未改动");
    if (m_result.answers != ModuleResult::Answers::AtOld) {
        // The write went out: the module may answer at its new settings, or does. That is kept
        // and said, or nobody would find it again; "moved" only once it confirmed them.
        m_result.cancelled = true;
        m_result.reason = QStringLiteral("已取消：模块现在在%1").arg(whereItAnswers(m_result));
    }
    end(Ending::Cancelled);
}

void ProductionRun::lineEvent(const LineEvent& event) {
    if (!m_running) return;
    // Only a write frame that went out can have moved the module; one still queued has not.
    if (event.kind == LineEvent::Kind::Sent && m_step == Step::Write && event.bytes.size() > 1 &&
        static_cast<unsigned char>(event.bytes[1]) == 0x10 && m_result.answers == ModuleResult::Answers::AtOld)
        m_result.answers = ModuleResult::Answers::AtEither;
    // A second good answer from the module's own station: another module answers there too.
    if (event.kind == LineEvent::Kind::Unexpected && m_step == Step::Samples && event.bytes.size() > 2 &&
        static_cast<unsigned char>(event.bytes[0]) == m_result.newStation && event.bytes[1] == 0x03)
        ++m_secondAnswers;
}

void ProductionRun::searchEnded(const SearchResult& result) {
    if (!m_running || m_step != Step::Search || result.cancelled) return;
    if (result.found.empty()) {
        // Two modules garble every answer; one bad frame from one module is line noise.
        if (!result.several.empty()) return fail(Ending::NotFound, kTwoModules);
        if (!result.unopened.empty()) {
            QString text = searchFailureText(m_line.serial(), result);
            // A bench given a device path (the command line) knows its port by that path: the
            // number it is reached by inside means nothing to the operator.
            if (!m_result.port.startsWith(QStringLiteral("COM")))
                text.replace(QStringLiteral("COM%1 = ").arg(m_port), QString());
            return fail(Ending::PortFailed, text);
        }
        // One probe per baud: a single lost answer would pass a module by.
        if (m_searches < kSearches) return beginSearch();
        return fail(Ending::NotFound, QStringLiteral("未找到模块"));
    }
    m_found = result.found.front();
    m_foundBaud = QString::number(m_found.baud);
    readSettings();
}

void ProductionRun::request(void (ProductionRun::*then)(const ModbusReply&), const ModbusRequest& request) {
    m_pending = m_line.master().submit(
        request,
        [this, then](const ModbusReply& r) {
            m_pending = 0;
            if (m_running) (this->*then)(r);
        },
        this);
}

bool ProductionRun::lineFailed(const ModbusReply& r) {
    return r.outcome == ReplyOutcome::LineLost || r.outcome == ReplyOutcome::Refused ||
           r.outcome == ReplyOutcome::LineTaken;
}

QString ProductionRun::failure(const ModbusReply& r) {
    switch (r.outcome) {
        case ReplyOutcome::Answered: return {};
        case ReplyOutcome::Exception: return texts::writeException(r.exceptionCode);
        case ReplyOutcome::GatewayPathUnavailable:
        case ReplyOutcome::GatewayNoResponse: return network_texts::gatewayFailure(r.exceptionCode);
        case ReplyOutcome::CheckFailed: return texts::kCrcError;
        case ReplyOutcome::Timeout: return QStringLiteral("无应答");
        case ReplyOutcome::Cancelled: return QStringLiteral("已取消");
        case ReplyOutcome::LineLost:
        case ReplyOutcome::LineTaken:
        case ReplyOutcome::Refused: return r.message;
    }
    return {};
}

void ProductionRun::readSettings() {
    m_step = Step::ReadSettings;
    ++m_settingsTries;
    // The probe's answer named the module's own station; asking it there shows it alone
    // answers to that address.
    const int station = std::max(1, m_found.station);
    emit progress(m_step, QStringLiteral("读取模块站号和波特率（站号 %1）%2…")
                              .arg(station)
                              .arg(m_settingsTries > 1 ? QStringLiteral("（重试）") : QString()));
    request(&ProductionRun::settingsRead, ModbusRequest::read(station, 4, 2));
}

void ProductionRun::settingsRead(const ModbusReply& r) {
    if (lineFailed(r)) return fail(Ending::PortFailed, r.message, r.outcome);
    if (r.outcome != ReplyOutcome::Answered || r.registers.size() != 2) {
        if (r.outcome == ReplyOutcome::CheckFailed) ++m_settingsCheckFailures;
        if (m_settingsTries <= kStepRetries && r.outcome != ReplyOutcome::Exception) return readSettings();
        // Every try garbled: two modules answering together, not a noisy line.
        if (m_settingsCheckFailures == m_settingsTries) return fail(Ending::StepFailed, kTwoModules, r.outcome);
        return fail(Ending::StepFailed, QStringLiteral("读取模块参数失败：") + failure(r), r.outcome);
    }
    const auto settings = reply::moduleSettings(r.registers);
    m_result.oldStation = settings->station;
    m_result.oldBaud = settings->baud;
    if (m_result.oldStation != kFactoryStation || m_result.oldBaud != kFactoryBaud) return commissioned();
    write();
}

void ProductionRun::commissioned() {
    m_step = Step::AskRetest;
    const QString where = QStringLiteral("站号 %1、波特率 %2").arg(m_result.oldStation).arg(m_result.oldBaud);
    switch (m_onCommissioned) {
        case OnCommissioned::Stop:
            return fail(Ending::Commissioned, QStringLiteral("模块已调试过：它在%1 应答（新模块为站号 %2、波特率 %3）")
                                                  .arg(where)
                                                  .arg(kFactoryStation)
                                                  .arg(kFactoryBaud));
        case OnCommissioned::Keep: return retest(Retest::Keep);
        case OnCommissioned::Renew: return retest(Retest::Renew);
        case OnCommissioned::Ask: break;
    }
    // Nothing goes on the line meanwhile: the technician may take as long as needed.
    emit progress(m_step, QStringLiteral("模块已调试过（%1），请选择…").arg(where));
    emit retestAsked(m_result.oldStation, m_result.oldBaud);
}

void ProductionRun::retest(Retest how) {
    if (!m_running || m_step != Step::AskRetest || how == Retest::None) return;
    if (how == Retest::Renew) {
        m_result.retest = how;
        emit progress(Step::Write, QStringLiteral("复测：重新分配站号"));
        return write();
    }
    // Kept where it is: a station outside 1–247 would send the samples to every module.
    if (m_result.oldStation < 1 || m_result.oldStation > 247)
        return fail(Ending::Commissioned, QStringLiteral("模块的站号 %1 不能保留（应为 1～247），请重新分配站号")
                                              .arg(m_result.oldStation));
    m_result.retest = how;
    // Nothing is written: the samples are taken where the module answers now.
    m_result.newStation = m_result.oldStation;
    m_result.newBaud = m_result.oldBaud;
    m_step = Step::Samples;
    emit progress(m_step, QStringLiteral("复测：保留站号 %1、波特率 %2，不写入新地址")
                              .arg(m_result.oldStation)
                              .arg(m_result.oldBaud));
    nextSample();
}

void ProductionRun::addressModuleAt(int, const QString& baud) {
    // Each request names its station; only the line's baud has to be where the module is.
    m_line.followTo(baud.toInt());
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
    // To station 0, where the module answers whatever its address, as the window writes it;
    // through a MODBUS TCP gateway, where station 0 is a broadcast nobody answers, to its own.
    request(&ProductionRun::written,
            ModbusRequest::write(m_line.onGateway() ? m_result.oldStation : 0, 4,
                                 {static_cast<std::uint16_t>(m_result.newStation),
                                        static_cast<std::uint16_t>(m_result.newBaud)}));
}

void ProductionRun::stationGiven(int run, std::optional<int> station, const QString& error) {
    if (!m_running || run != m_runNumber || m_step != Step::Write || m_result.newStation >= 0) return;
    // Nothing was written yet: the module keeps its settings, and nothing is kept of it.
    if (!station) return fail(Ending::NoStation, error.isEmpty() ? QStringLiteral("没有可分配的站号") : error);
    m_result.newStation = *station;
    m_result.newBaud = m_plan.baud;
    write();
}

void ProductionRun::written(const ModbusReply& r) {
    if (lineFailed(r)) return fail(Ending::PortFailed, r.message, r.outcome);
    m_readBackTries = 0;
    m_silentWrite = false;
    if (r.outcome == ReplyOutcome::Answered) {
        m_result.answers = ModuleResult::Answers::AtNew;
        // The module runs at its new baud once it has answered: the line follows it there.
        if (m_line.followTo(m_result.newBaud)) return readBack();
        return fail(Ending::StepFailed, texts::parametersWrittenPortRefused(QString::number(m_result.newBaud)),
                    ReplyOutcome::LineLost);
    }
    if (r.outcome == ReplyOutcome::Exception) {
        // The module refused the write: it keeps its settings.
        m_result.answers = ModuleResult::Answers::AtOld;
        return fail(Ending::StepFailed, failure(r), r.outcome);
    }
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
    request(&ProductionRun::readBackDone, ModbusRequest::read(m_result.newStation, 4, 2));
}

void ProductionRun::readBackDone(const ModbusReply& r) {
    if (lineFailed(r)) return fail(Ending::PortFailed, r.message, r.outcome);
    if (r.outcome != ReplyOutcome::Answered || r.registers.size() != 2) {
        // A module a little slow to switch, or a lost answer: asked again.
        if (m_readBackTries <= kStepRetries) return readBack();
        // Not at the new settings after an unanswered write: the write did not reach it.
        if (m_silentWrite && m_writeTries <= kStepRetries) return write();
        return fail(Ending::StepFailed,
                    m_silentWrite ? QStringLiteral("写入通信参数时模块无应答") : QStringLiteral("写入后模块无应答"),
                    r.outcome);
    }
    // It answered at the new settings: there it is, whatever its registers say.
    m_result.answers = ModuleResult::Answers::AtNew;
    const auto settings = reply::moduleSettings(r.registers);
    const int station = settings->station;
    const int baud = settings->baud;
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
    request(&ProductionRun::sampleDone, ModbusRequest::read(m_result.newStation, 0, m_sampleCount));
}

void ProductionRun::sampleDone(const ModbusReply& r) {
    if (lineFailed(r)) return fail(Ending::PortFailed, r.message, r.outcome);
    const bool whole = r.outcome == ReplyOutcome::Answered && static_cast<int>(r.registers.size()) == m_sampleCount;
    if (!whole) {
        // One lost answer on a noisy line is no verdict on the module; several in a row are.
        if (++m_failedSamplesInRow > kSampleRetries) {
            // A garbled answer is a noisy line as often as two modules: two are named only when
            // a second answer from the module's station was heard.
            const QString why = r.outcome != ReplyOutcome::CheckFailed ? QStringLiteral("采样时模块无应答：") + failure(r)
                                : m_secondAnswers > 0 ? QStringLiteral("采样时校验错误（站号 %1 上有两个模块应答）").arg(m_result.newStation)
                                                      : QStringLiteral("采样时校验错误（连续 %1 次）").arg(kSampleRetries + 1);
            return fail(Ending::StepFailed, why, r.outcome);
        }
    } else {
        m_failedSamplesInRow = 0;
        for (std::size_t i = 0; i < m_plan.channels.size(); ++i)
            m_values[i].push_back(r.registers[static_cast<std::size_t>(m_plan.channels[i].reg)] / 10.0);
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

void ProductionRun::fail(Ending ending, const QString& reason, std::optional<ReplyOutcome> outcome) {
    m_failedOutcome = outcome;
    m_result.measured = false;
    m_result.pass = false;
    m_result.reason = reason;
    end(ending);
}

void ProductionRun::end(Ending ending) {
    m_running = false;
    m_sampleTimer->stop();
    if (m_pending) m_line.master().cancel(std::exchange(m_pending, 0));
    m_finder.cancel();
    // The next module is found afresh; the bench's port is free for the window meanwhile.
    if (m_line.portOpen()) m_line.close();
    m_result.finished = QDateTime::currentDateTime();
    emit finished(m_result, ending);
}

}  // namespace production
