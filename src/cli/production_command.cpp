#include "cli/production_command.h"

#include "cli/cli_session.h"
#include "cli/exit_codes.h"
#include "scheduling/line_procedures.h"
#include "production/module_keeper.h"
#include "production/test_plan.h"

#include <QSysInfo>

namespace cli {

ProductionCommand::ProductionCommand(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
                                     QTextStream& err, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_out(out),
      m_err(err),
      m_engine(std::make_unique<LineProcedures>(serial, timers, m_client)),
      m_run(std::make_unique<production::ProductionRun>(*m_engine, m_client, timers)) {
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
    const production::PlanLoad load = production::loadPlan(m_options.plan);
    if (!load.plan) {
        error(load.error);
        return finish(kUsage);
    }
    const production::TestPlan& plan = *load.plan;
    const QString where = m_options.record.isEmpty() ? plan.record : m_options.record;
    if (!where.isEmpty()) {
        QString problem;
        m_record = production::TestRecord::open(where, &problem);
        if (!m_record) {
            error(problem);
            return finish(kUsage);
        }
    } else {
        error(QStringLiteral("未指定记录：站号取自测试计划（%1），结果不保存").arg(plan.nextStation));
    }
    production::ModuleResult header;
    header.operatorName = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    header.bench = QSysInfo::machineHostName();
    header.port = m_portName;
    const int first = plan.nextStation;
    production::TestRecord* record = m_record.get();
    m_engine->serve();
    m_sinceStart.start();
    m_run->start(plan, m_port, [record, first](QString* problem) -> std::optional<int> {
        if (!record) return first;
        return record->takeStation(first, problem);
    }, header);
}

void ProductionCommand::interrupt() {
    if (m_run->running()) m_run->cancel();
    else finish(kNoAnswer);
}

void ProductionCommand::finished(const production::ModuleResult& result, production::Ending ending) {
    using production::Ending;
    // From the start to the verdict, for the production line's own timing.
    error(QStringLiteral("用时 %1 s").arg(m_sinceStart.elapsed() / 1000.0, 0, 'f', 2));
    if (production::keptInRecord(ending, result)) {
        const production::Kept kept = production::keepModule(result, m_record.get(), m_options.reportDir);
        if (!kept.pdfPath.isEmpty()) error(QStringLiteral("报告：%1、%2").arg(kept.pdfPath, kept.htmlPath));
        if (!kept.error.isEmpty()) error(kept.error);
    }
    if (ending == Ending::Cancelled) {
        error(QStringLiteral("已取消，未保存。"));
        return finish(kNoAnswer);
    }
    if (ending == Ending::NotFound || ending == Ending::PortFailed) {
        error(result.reason);
        if (ending == Ending::PortFailed && result.newStation > 0)
            m_out << QStringLiteral("verdict=FAIL station=%1 baud=%2 reason=%3\n")
                         .arg(result.newStation).arg(result.newBaud).arg(result.reason);
        return finish(ending == Ending::NotFound ? kNoAnswer : kPortFailed);
    }
    const QString verdict = result.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    m_out << QStringLiteral("verdict=%1 station=%2 baud=%3 old_station=%4 old_baud=%5")
                 .arg(verdict)
                 .arg(result.newStation)
                 .arg(result.newBaud)
                 .arg(result.oldStation)
                 .arg(result.oldBaud);
    if (!result.pass) m_out << QStringLiteral(" reason=%1").arg(result.reason);
    m_out << "\n";
    if (ending == Ending::Measured) return finish(result.pass ? kDone : kTestFailed);
    const auto outcome = m_run->failedOutcome();
    finish(outcome ? exitCodeOf(*outcome) : kNoAnswer);
}

}  // namespace cli
