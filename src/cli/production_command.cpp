#include "cli/production_command.h"

#include "cli/cli_session.h"
#include "cli/exit_codes.h"
#include "engine/module_line.h"
#include "production/module_keeper.h"
#include "production/module_report.h"
#include "production/record_address.h"
#include "production/test_plan.h"
#include "recording/csv_text.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

namespace cli {

namespace {

// A script reads the verdict as one line: a database's message may carry line breaks.
QString oneLine(QString text) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t\\x0B\\x0C]+"));
    return text.replace(breaks, QStringLiteral(" ")).trimmed();
}

QString verdictWord(const production::TestRecord::HistoryEntry& e) {
    if (e.cancelled) return QStringLiteral("CANCELLED");
    return e.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

QString numberOrEmpty(int value) { return value < 0 ? QString() : QString::number(value); }

}  // namespace

ProductionCommand::ProductionCommand(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
                                     QTextStream& err, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_out(out),
      m_err(err),
      m_line(std::make_unique<ModuleLine>(serial, timers)),
      m_run(std::make_unique<production::ProductionRun>(*m_line)) {
    connect(m_run.get(), &production::ProductionRun::progress, this,
            [this](production::Step, const QString& text) { error(text); });
    connect(m_run.get(), &production::ProductionRun::finished, this, &ProductionCommand::finished);
}

ProductionCommand::~ProductionCommand() = default;

void ProductionCommand::error(const QString& text) {
    m_err << "tarveno-cli: " << text << "\n";
    m_err.flush();
}

void ProductionCommand::finish(int code) {
    if (m_finished) return;
    m_finished = true;
    m_out.flush();
    emit done(code);
}

void ProductionCommand::start() {
    // Everything that could keep a module's result from being kept is checked here, before the
    // module is touched: a module re-addressed for nothing is a module lost on the line.
    const production::PlanLoad load = production::loadPlan(m_options.plan);
    if (!load.plan) {
        error(load.error);
        return finish(kUsage);
    }
    const production::TestPlan& plan = *load.plan;
    production::ModuleResult header;
    header.operatorName = !m_options.operatorName.isEmpty()
                              ? m_options.operatorName
                              : qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME")).trimmed();
    if (header.operatorName.isEmpty()) {
        error(QStringLiteral("缺少操作员：请用 --operator 给出姓名"));
        return finish(kUsage);
    }
    header.serialNumber = m_options.serialNumber;
    if (plan.serialRequired && header.serialNumber.isEmpty()) {
        error(QStringLiteral("测试计划要求序列号：请用 --serial 给出模块的序列号"));
        return finish(kUsage);
    }
    const QString where = m_options.record.isEmpty() ? plan.record : m_options.record;
    if (!where.isEmpty()) {
        // A password in the address shows in the process list and the shell's history.
        if (!production::parseRecordAddress(where).password.isEmpty())
            error(QStringLiteral("记录地址中含有密码：请改放在 ~/.pgpass（或 PGPASSFILE 所指的文件）或 PGPASSWORD 中"));
        QString problem;
        m_record = production::TestRecord::open(where, &problem);
        if (!m_record) {
            error(oneLine(problem));
            return finish(kUsage);
        }
        if (m_record->stationsUsedUp()) {
            error(QStringLiteral("站号已用完（247），请换用新的记录后再继续"));
            return finish(kUsage);
        }
        // The record counts on; the plan's number only starts a new record. A plan that asks
        // for numbers ahead of the record's is told why they are not used.
        const std::optional<int> next = m_record->peekStation();
        if (next && plan.nextStation > *next)
            error(QStringLiteral("站号按记录继续（下一个 %1）；测试计划的 next_station %2 只用于新记录")
                      .arg(*next)
                      .arg(plan.nextStation));
    } else {
        error(QStringLiteral("未指定记录：站号取自测试计划（%1），结果不保存").arg(plan.nextStation));
    }
    if (!m_options.reportDir.isEmpty()) {
        QString problem;
        if (!production::ModuleReport::checkFolder(m_options.reportDir, &problem)) {
            error(problem);
            return finish(kUsage);
        }
    }
    header.bench = QSysInfo::machineHostName();
    header.port = m_portName;
    const int first = plan.nextStation;
    production::TestRecord* record = m_record.get();
    m_sinceStart.start();
    m_run->start(plan, m_port, [this, record, first](const production::StationGiven& give) {
        if (!record) return give(first, {});
        QString problem;
        const std::optional<int> station = record->takeStation(first, &problem);
        if (!station) m_stationNotTaken = true;
        give(station, problem);
    }, header);
}

void ProductionCommand::interrupt(int signal) {
    m_signal = signal;
    if (m_run->running()) m_run->cancel();
    else finish(128 + signal);
}

void ProductionCommand::finished(const production::ModuleResult& result, production::Ending ending) {
    using production::Ending;
    // From the start to the verdict, for the production line's own timing.
    error(QStringLiteral("用时 %1 s").arg(m_sinceStart.elapsed() / 1000.0, 0, 'f', 2));
    // Kept first, shown after: a verdict on the screen is a verdict in the record.
    production::Kept kept;
    kept.recorded = true;
    if (production::keptInRecord(ending, result)) {
        kept = production::keepModule(result, m_record.get(), m_options.reportDir);
        if (!kept.pdfPath.isEmpty())
            error(QStringLiteral("报告：%1、%2").arg(QDir::toNativeSeparators(kept.pdfPath), QDir::toNativeSeparators(kept.htmlPath)));
        if (!kept.error.isEmpty()) error(kept.error);
    }
    const int signalCode = m_signal > 0 ? 128 + m_signal : kNoAnswer;
    if (ending == Ending::Cancelled) {
        if (result.cancelled) {
            error(QStringLiteral("已取消：模块已改为站号 %1、波特率 %2，现在在那里应答%3")
                      .arg(result.newStation)
                      .arg(result.newBaud)
                      .arg(kept.complete() ? QStringLiteral("（已记录）") : QStringLiteral("（未记录）")));
            m_out << QStringLiteral("verdict=CANCELLED station=%1 baud=%2\n").arg(result.newStation).arg(result.newBaud);
        } else {
            error(QStringLiteral("已取消，模块未改动，未保存。"));
        }
        return finish(signalCode);
    }
    if (ending == Ending::NotFound || ending == Ending::PortFailed) {
        error(oneLine(result.reason));
        if (ending == Ending::PortFailed && result.newStation > 0)
            m_out << QStringLiteral("verdict=FAIL station=%1 baud=%2 reason=%3\n")
                         .arg(result.newStation).arg(result.newBaud).arg(oneLine(result.reason));
        return finish(ending == Ending::NotFound ? kNoAnswer : kPortFailed);
    }
    const bool unkeptPass = result.pass && !kept.complete();
    const QString verdict = unkeptPass ? QStringLiteral("NOT_KEPT")
                                       : result.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    QString line = QStringLiteral("verdict=%1 station=%2 baud=%3 old_station=%4 old_baud=%5")
                       .arg(verdict)
                       .arg(result.newStation)
                       .arg(result.newBaud)
                       .arg(result.oldStation)
                       .arg(result.oldBaud);
    if (!result.serialNumber.isEmpty()) line += QStringLiteral(" serial=%1").arg(oneLine(result.serialNumber).replace(QLatin1Char(' '), QLatin1Char('_')));
    const QString unkept = m_record && !kept.recorded ? QStringLiteral("未记录：") : QStringLiteral("报告未保存：");
    QString reason = unkeptPass ? QStringLiteral("合格，但") + unkept + kept.error : result.reason;
    if (!result.pass && !kept.complete()) reason += QStringLiteral("；") + unkept + kept.error;
    if (!reason.isEmpty()) line += QStringLiteral(" reason=%1").arg(oneLine(reason));
    m_out << line << "\n";
    if (unkeptPass || m_stationNotTaken) return finish(kNotKept);
    if (ending == Ending::Measured) return finish(result.pass ? kDone : kTestFailed);
    const auto outcome = m_run->failedOutcome();
    finish(outcome ? exitCodeOf(*outcome) : kNoAnswer);
}

int printHistory(const Options& options, QTextStream& out, QTextStream& err) {
    QString problem;
    const auto record = production::TestRecord::open(options.record, &problem);
    if (!record) {
        err << "tarveno-cli: " << oneLine(problem) << "\n";
        return kUsage;
    }
    production::TestRecord::HistoryFilter filter;
    filter.serialNumber = options.serialNumber;
    filter.day = QDate::fromString(options.day, Qt::ISODate);
    filter.station = options.historyStation;
    const auto entries = record->history(filter, &problem);
    if (!entries) {
        err << "tarveno-cli: " << oneLine(problem) << "\n";
        return kNotKept;
    }
    if (options.format == Format::Json) {
        for (const auto& e : *entries) {
            QJsonObject o;
            o.insert(QStringLiteral("started"), e.started);
            o.insert(QStringLiteral("finished"), e.finished);
            o.insert(QStringLiteral("serial"), e.serialNumber);
            o.insert(QStringLiteral("verdict"), verdictWord(e));
            o.insert(QStringLiteral("measured"), e.measured);
            const auto number = [&](const char* key, int value) {
                o.insert(QLatin1String(key), value < 0 ? QJsonValue() : QJsonValue(value));
            };
            number("station", e.newStation);
            number("baud", e.newBaud);
            number("old_station", e.oldStation);
            number("old_baud", e.oldBaud);
            o.insert(QStringLiteral("bench"), e.bench);
            o.insert(QStringLiteral("port"), e.port);
            o.insert(QStringLiteral("operator"), e.operatorName);
            o.insert(QStringLiteral("plan"), e.planName);
            o.insert(QStringLiteral("reason"), e.reason);
            out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << "\n";
        }
    } else {
        out << "started,finished,serial,verdict,station,baud,old_station,old_baud,bench,port,operator,plan,reason"
            << kCsvLineEnd;
        for (const auto& e : *entries) {
            const QStringList cells = {csvCell(e.started),         csvCell(e.finished),
                                       csvCell(e.serialNumber),    verdictWord(e),
                                       numberOrEmpty(e.newStation), numberOrEmpty(e.newBaud),
                                       numberOrEmpty(e.oldStation), numberOrEmpty(e.oldBaud),
                                       csvCell(e.bench),           csvCell(e.port),
                                       csvCell(e.operatorName),    csvCell(e.planName),
                                       csvCell(e.reason)};
            out << cells.join(QLatin1Char(',')) << kCsvLineEnd;
        }
    }
    out.flush();
    return kDone;
}

}  // namespace cli
