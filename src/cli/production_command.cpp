#include "cli/production_command.h"

#include "cli/cli_session.h"
#include "cli/exit_codes.h"
#include "engine/module_line.h"
#include "production/module_keeper.h"
#include "production/module_report.h"
#include "production/record_address.h"
#include "production/serial_number.h"
#include "production/test_plan.h"
#include "production/test_record.h"
#include "recording/csv_text.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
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
      m_run(std::make_unique<production::ProductionRun>(*m_line)),
      m_worker(std::make_unique<production::RecordWorker>()) {
    connect(m_run.get(), &production::ProductionRun::progress, this,
            [this](production::Step, const QString& text) { error(text); });
    connect(m_run.get(), &production::ProductionRun::finished, this, &ProductionCommand::finished);
    m_grace.setSingleShot(true);
    m_grace.setInterval(kRecordGraceMs);
    connect(&m_grace, &QTimer::timeout, this, &ProductionCommand::recordUnconfirmed);
}

ProductionCommand::~ProductionCommand() = default;

void ProductionCommand::error(const QString& text) {
    m_err << "tarveno-cli: " << text << "\n";
    m_err.flush();
}

void ProductionCommand::finish(int code) {
    if (m_finished) return;
    m_finished = true;
    m_grace.stop();
    QString why;
    if (!flushed(m_out, &why)) {
        error(why);
        code = kOutputFailed;
    }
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
    m_plan = *load.plan;
    m_header.operatorName = !m_options.operatorName.isEmpty()
                                ? m_options.operatorName
                                : qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME")).trimmed();
    if (m_header.operatorName.isEmpty()) {
        error(QStringLiteral("缺少操作员：请用 --operator 给出姓名"));
        return finish(kUsage);
    }
    m_header.serialNumber = m_options.serialNumber;
    if (m_plan.serialRequired && m_header.serialNumber.isEmpty()) {
        error(QStringLiteral("测试计划要求序列号：请用 --serial 给出模块的序列号"));
        return finish(kUsage);
    }
    if (const QString problem = production::serialNumberProblem(m_header.serialNumber); !problem.isEmpty()) {
        error(problem);
        return finish(kUsage);
    }
    // Kept as the window keeps it: reports in the report folder, the record beside them unless
    // the plan or --record names another.
    m_reportDir = m_options.reportDir.isEmpty() ? production::ModuleReport::defaultFolder() : m_options.reportDir;
    if (QString problem; !production::ModuleReport::checkFolder(m_reportDir, &problem)) {
        error(problem);
        return finish(kUsage);
    }
    m_where = !m_options.record.isEmpty() ? m_options.record
              : !m_plan.record.isEmpty()  ? m_plan.record
                                          : QDir(m_reportDir).filePath(QStringLiteral("record.sqlite"));
    // A password in the address shows in the process list and the shell's history.
    if (!production::parseRecordAddress(m_where).password.isEmpty())
        error(QStringLiteral("记录地址中含有密码：请改放在 ~/.pgpass（或 PGPASSFILE 所指的文件）或 PGPASSWORD 中"));
    // Opened and asked on the record's thread: a record another bench holds, or a server that
    // does not answer, must not keep Ctrl+C from being heard.
    m_worker->run(m_where, [this](production::TestRecord* record, const QString& openError) {
        RecordCheck check;
        check.error = openError;
        if (record && record->reachable(&check.error)) {
            check.usedUp = record->stationsUsedUp();
            check.next = record->peekStation();
        }
        QMetaObject::invokeMethod(this, [this, check] { begin(check); }, Qt::QueuedConnection);
    });
}

void ProductionCommand::begin(const RecordCheck& check) {
    if (m_finished) return;
    if (!check.error.isEmpty()) {
        error(oneLine(check.error));
        return finish(kUsage);
    }
    if (check.usedUp) {
        error(QStringLiteral("站号已用完（247），请换用新的记录后再继续"));
        return finish(kUsage);
    }
    // The record counts on; the plan's number only starts a new record. A plan that asks
    // for numbers ahead of the record's is told why they are not used.
    if (check.next && m_plan.nextStation > *check.next)
        error(QStringLiteral("站号按记录继续（下一个 %1）；测试计划的 next_station %2 只用于新记录")
                  .arg(*check.next)
                  .arg(m_plan.nextStation));
    m_header.bench = QSysInfo::machineHostName();
    m_header.port = m_portName;
    const int first = m_plan.nextStation;
    // A module commissioned before is re-addressed or retested only when the line's script says so.
    const production::OnCommissioned onCommissioned = m_options.retest == QLatin1String("keep")    ? production::OnCommissioned::Keep
                                                      : m_options.retest == QLatin1String("renew") ? production::OnCommissioned::Renew
                                                                                                   : production::OnCommissioned::Stop;
    m_sinceStart.start();
    // Taken on the record's thread; a station that comes after the module was cancelled is
    // not this module's (the run drops it).
    QPointer<production::ProductionRun> run = m_run.get();
    m_run->start(m_plan, m_port, m_worker->stationsFor(this, run, m_where, first), m_header, onCommissioned);
}

void ProductionCommand::interrupt(int signal) {
    if (m_finished) return;
    m_signal = signal;
    if (m_run->running()) return m_run->cancel();
    // The record keeps the module: a moment for it, then the tool ends all the same.
    if (m_keeping) {
        if (!m_grace.isActive()) m_grace.start();
        return;
    }
    // Opening the record, before anything was sent.
    error(QStringLiteral("已取消，模块未改动，未保存。"));
    finish(128 + signal);
}

QString ProductionCommand::verdictLine(const QString& verdict, const production::ModuleResult& result) const {
    // A step not reached leaves its field empty, never -1. A retest says which one it was: a
    // station kept is no new station.
    QString line = QStringLiteral("verdict=%1 station=%2 baud=%3 old_station=%4 old_baud=%5")
                       .arg(verdict, numberOrEmpty(result.newStation), numberOrEmpty(result.newBaud),
                            numberOrEmpty(result.oldStation), numberOrEmpty(result.oldBaud));
    if (result.retest != production::Retest::None) line += QStringLiteral(" retest=") + production::retestWord(result.retest);
    return line;
}

void ProductionCommand::finished(const production::ModuleResult& result, production::Ending ending) {
    using production::Ending;
    // From the start to the verdict, for the production line's own timing.
    error(QStringLiteral("用时 %1 s").arg(m_sinceStart.elapsed() / 1000.0, 0, 'f', 2));
    if (ending == Ending::NoStation) {
        // As at the start: the record refused, and the module was not touched.
        error(oneLine(result.reason) + QStringLiteral("；模块未改动，未保存。"));
        return finish(m_signal > 0 ? 128 + m_signal : kUsage);
    }
    if (ending == Ending::Commissioned) {
        // Found and read, never written: where it answers goes to standard output for the
        // script, how to go on to standard error for the operator.
        const QString how = m_options.retest == QLatin1String("keep")
                                ? QStringLiteral("请改用 --retest renew（按新模块分配下一个站号）")
                                : QStringLiteral("复测请加 --retest keep（在原站号测试，不写入新地址）或 --retest renew（按新模块分配下一个站号）");
        error(oneLine(result.reason) + QStringLiteral("；模块未改动，未保存。") + how);
        m_out << verdictLine(QStringLiteral("COMMISSIONED"), result) << "\n";
        return finish(m_signal > 0 ? 128 + m_signal : kCommissioned);
    }
    if (!production::keptInRecord(ending, result)) return show(result, ending, {});
    // Kept first, shown after: a verdict on the screen is a verdict in the record. The record's
    // thread does it, so a signal is still heard meanwhile.
    m_keeping = true;
    m_keptResult = result;
    if (m_signal > 0) m_grace.start();
    const QString reportDir = m_reportDir;
    m_worker->run(m_where, [this, result, ending, reportDir](production::TestRecord* record, const QString& openError) {
        production::Kept kept;
        if (record) {
            kept = production::keepModule(result, record, reportDir);
        } else {
            // The reports are proof of the measurement even when the record cannot be opened.
            kept = production::keepModule(result, nullptr, reportDir);
            kept.error = kept.error.isEmpty() ? openError : openError + QLatin1Char('\n') + kept.error;
        }
        QMetaObject::invokeMethod(this, [this, result, ending, kept] { show(result, ending, kept); }, Qt::QueuedConnection);
    });
}

void ProductionCommand::recordUnconfirmed() {
    if (m_finished || !m_keeping) return;
    const production::ModuleResult& result = m_keptResult;
    if (result.cancelled) {
        error(QStringLiteral("已取消：模块现在在%1（记录未确认：记录忙或无法连接）").arg(production::whereItAnswers(result)));
        m_out << verdictLine(QStringLiteral("CANCELLED"), result)
              << (result.answers == production::ModuleResult::Answers::AtNew ? " moved=yes" : " moved=maybe")
              << " reason=记录未确认\n";
    } else {
        error(QStringLiteral("已中断：%1未确认已记录（记录忙或无法连接）；模块现在在%2")
                  .arg(result.pass ? QStringLiteral("合格结果") : QStringLiteral("不合格结果"),
                       production::whereItAnswers(result)));
        m_out << verdictLine(QStringLiteral("NOT_KEPT"), result)
              << " result=" << (result.pass ? "PASS" : "FAIL") << " reason=已中断，记录未确认\n";
    }
    finish(128 + m_signal);
}

void ProductionCommand::show(const production::ModuleResult& result, production::Ending ending,
                             const production::Kept& kept) {
    using production::Ending;
    m_keeping = false;
    if (m_finished) return;
    if (!kept.pdfPath.isEmpty())
        error(QStringLiteral("报告：%1、%2").arg(QDir::toNativeSeparators(kept.pdfPath), QDir::toNativeSeparators(kept.htmlPath)));
    if (!kept.error.isEmpty()) error(oneLine(kept.error));
    const int signalCode = m_signal > 0 ? 128 + m_signal : kNoAnswer;
    if (ending == Ending::Cancelled) {
        if (result.cancelled) {
            const bool moved = result.answers == production::ModuleResult::Answers::AtNew;
            error(QStringLiteral("已取消：模块现在在%1%2")
                      .arg(production::whereItAnswers(result),
                           kept.complete() ? QStringLiteral("（已记录）") : QStringLiteral("（未记录）")));
            QString line = verdictLine(QStringLiteral("CANCELLED"), result) +
                           (moved ? QStringLiteral(" moved=yes") : QStringLiteral(" moved=maybe"));
            if (!kept.complete()) line += QStringLiteral(" reason=未记录：") + oneLine(kept.error);
            m_out << line << "\n";
        } else {
            error(QStringLiteral("已取消，模块未改动，未保存。"));
        }
        return finish(signalCode);
    }
    if (ending == Ending::NotFound || (ending == Ending::PortFailed && !production::keptInRecord(ending, result))) {
        // Never touched: nothing kept, nothing to sign.
        error(oneLine(result.reason));
        return finish(m_signal > 0 ? signalCode : ending == Ending::NotFound ? kNoAnswer : kPortFailed);
    }
    // Every verdict that the record or the reports could not keep says so, PASS or FAIL alike.
    const bool unkept = !kept.complete();
    const QString which = result.pass ? QStringLiteral("合格") : QStringLiteral("不合格");
    const QString unkeptWhat = !kept.recorded ? QStringLiteral("未记录：") : QStringLiteral("报告未保存：");
    QString line = verdictLine(unkept ? QStringLiteral("NOT_KEPT") : result.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                               result);
    if (unkept) line += QStringLiteral(" result=") + (result.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    if (!result.serialNumber.isEmpty()) line += QStringLiteral(" serial=%1").arg(oneLine(result.serialNumber));
    QString reason = result.reason;
    if (unkept) {
        reason = which + QStringLiteral("，但") + unkeptWhat + kept.error +
                 (result.reason.isEmpty() ? QString() : QStringLiteral("；") + result.reason);
    }
    if (!reason.isEmpty()) line += QStringLiteral(" reason=%1").arg(oneLine(reason));
    m_out << line << "\n";
    if (m_signal > 0) return finish(signalCode);
    if (unkept) return finish(kNotKept);
    if (ending == Ending::Measured) return finish(result.pass ? kDone : kTestFailed);
    const auto outcome = m_run->failedOutcome();
    finish(outcome ? exitCodeOf(*outcome) : kNoAnswer);
}

int printHistory(const Options& options, QTextStream& out, QTextStream& err) {
    QString problem;
    // Only read: a mistyped path is named, not made into an empty record.
    const auto record = production::TestRecord::open(options.record, &problem, production::TestRecord::Missing::Refuse);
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
        return kUsage;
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
            o.insert(QStringLiteral("retest"), production::retestWord(e.retest));
            out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << "\n";
            if (QString why; !flushed(out, &why)) {
                err << "tarveno-cli: " << why << "\n";
                return kOutputFailed;
            }
        }
    } else {
        // retest last: the columns scripts already read stay where they were.
        out << "started,finished,serial,verdict,station,baud,old_station,old_baud,bench,port,operator,plan,reason,retest"
            << kCsvLineEnd;
        for (const auto& e : *entries) {
            // What people typed is kept from passing for a formula in a spreadsheet.
            const QStringList cells = {csvCell(e.started),             csvCell(e.finished),
                                       csvTextCell(e.serialNumber),    verdictWord(e),
                                       numberOrEmpty(e.newStation),    numberOrEmpty(e.newBaud),
                                       numberOrEmpty(e.oldStation),    numberOrEmpty(e.oldBaud),
                                       csvTextCell(e.bench),           csvTextCell(e.port),
                                       csvTextCell(e.operatorName),    csvTextCell(e.planName),
                                       csvTextCell(e.reason),          production::retestWord(e.retest)};
            out << cells.join(QLatin1Char(',')) << kCsvLineEnd;
            // A reader that has gone, or a full disk, stops the listing at once.
            if (QString why; !flushed(out, &why)) {
                err << "tarveno-cli: " << why << "\n";
                return kOutputFailed;
            }
        }
    }
    if (QString why; !flushed(out, &why)) {
        err << "tarveno-cli: " << why << "\n";
        return kOutputFailed;
    }
    return kDone;
}

}  // namespace cli
