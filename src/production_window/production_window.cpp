#include "production_window/production_window.h"

#include "engine/module_line.h"
#include "production/module_keeper.h"
#include "production/module_report.h"
#include "production_window/plan_editor.h"
#include "production_window/questions.h"
#include "production/record_address.h"
#include "production/record_worker.h"
#include "production/serial_number.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QAbstractSpinBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("生产测试");

QSettings settings() { return QSettings(QStringLiteral("tarveno"), QStringLiteral("production")); }

// Where typing goes: Enter there ends the entry, it does not start a module.
bool isEntry(const QWidget* widget) {
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        qobject_cast<const QComboBox*>(widget))
        return true;
    // The channel table takes typing (a cell being edited is a line edit of its own); the step
    // list only shows.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget))
        return view->editTriggers() != QAbstractItemView::NoEditTriggers;
    return false;
}

}  // namespace

ProductionWindow::ProductionWindow(SerialControl& serial, TimerFactory& timers, Questions& questions,
                                   std::function<void()> releaseLine, QWidget* parent)
    : QWidget(parent),
      m_serialControl(serial),
      m_questions(questions),
      m_releaseLine(std::move(releaseLine)),
      m_line(std::make_unique<ModuleLine>(serial, timers)),
      m_run(std::make_unique<production::ProductionRun>(*m_line)),
      m_worker(std::make_unique<production::RecordWorker>()),
      m_editor(new PlanEditor),
      m_port(new QComboBox),
      m_operator(new QLineEdit),
      m_serial(new QLineEdit),
      m_earlier(new QLabel),
      m_planLabel(new QLabel),
      m_openPlan(new QPushButton(QStringLiteral("打开计划…"))),
      m_start(new QPushButton(QStringLiteral("开始测试（Enter / 空格）"))),
      m_cancel(new QPushButton(QStringLiteral("取消（Esc）"))),
      m_steps(new QListWidget),
      m_verdict(new QLabel),
      m_detail(new QLabel),
      m_summary(new QLabel),
      m_problem(new QLabel) {
    setWindowTitle(kTitle);
    m_verdict->setObjectName(QStringLiteral("verdict"));
    m_verdict->setAlignment(Qt::AlignCenter);
    QFont big = m_verdict->font();
    big.setPointSize(48);
    big.setBold(true);
    m_verdict->setFont(big);
    m_verdict->setMinimumHeight(90);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The station to label and the reason are read from arm's length, as the verdict is.
    QFont large = m_detail->font();
    large.setPointSize(20);
    large.setBold(true);
    m_detail->setFont(large);
    m_problem->setWordWrap(true);
    m_problem->setFont(large);
    m_earlier->setWordWrap(true);
    // Its lines come and go as numbers are scanned: they start under the entry, not centred.
    m_earlier->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_earlier->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_serial->setPlaceholderText(QStringLiteral("扫码或输入后按 Enter 开始"));
    m_problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_cancel->setEnabled(false);
    // The steps are shown, never edited: Enter there is Enter outside the entries.
    m_steps->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* openPlan = m_openPlan;
    auto* savePlan = new QPushButton(QStringLiteral("保存计划…"));
    auto* planButtons = new QHBoxLayout;
    planButtons->addWidget(m_planLabel, 1);
    planButtons->addWidget(openPlan);
    planButtons->addWidget(savePlan);
    auto* planBox = new QGroupBox(QStringLiteral("测试计划"));
    auto* planLayout = new QVBoxLayout(planBox);
    planLayout->addLayout(planButtons);
    planLayout->addWidget(m_editor, 1);

    auto* reportButton = new QPushButton(QStringLiteral("报告文件夹…"));
    auto* exportButton = new QPushButton(QStringLiteral("导出…"));
    auto* bench = new QFormLayout;
    bench->addRow(QStringLiteral("串口"), m_port);
    bench->addRow(QStringLiteral("操作员"), m_operator);
    bench->addRow(QStringLiteral("序列号"), m_serial);
    bench->addRow(QString(), m_earlier);
    bench->addRow(QString(), reportButton);
    auto* keys = new QHBoxLayout;
    keys->addWidget(m_start, 1);
    keys->addWidget(m_cancel);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->addWidget(m_summary, 1);
    summaryRow->addWidget(exportButton);

    auto* right = new QVBoxLayout;
    right->addLayout(bench);
    right->addLayout(keys);
    right->addWidget(m_steps, 1);
    right->addWidget(m_verdict);
    right->addWidget(m_detail);
    right->addWidget(m_problem);
    right->addLayout(summaryRow);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(planBox, 1);
    layout->addLayout(right, 1);
    resize(900, 600);

    connect(openPlan, &QPushButton::clicked, this, &ProductionWindow::choosePlan);
    connect(savePlan, &QPushButton::clicked, this, &ProductionWindow::savePlan);
    connect(reportButton, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("报告文件夹"), m_reportDir);
        if (!dir.isEmpty()) setReportDir(dir);
    });
    connect(exportButton, &QPushButton::clicked, this, &ProductionWindow::exportRecord);
    connect(m_start, &QPushButton::clicked, this, [this] { startModule(); });
    // The scanner's Enter ends the serial number and starts the module; while one runs, the
    // number waits for the next.
    connect(m_serial, &QLineEdit::returnPressed, this, [this] {
        if (running()) return keepScanForNext();
        startModule();
    });
    connect(m_serial, &QLineEdit::editingFinished, this, &ProductionWindow::showEarlierTests);
    connect(m_cancel, &QPushButton::clicked, this, &ProductionWindow::cancelModule);
    connect(m_operator, &QLineEdit::editingFinished, this,
            [this] { settings().setValue(QStringLiteral("operator"), m_operator->text()); });
    connect(m_run.get(), &production::ProductionRun::progress, this,
            [this](production::Step, const QString& text) { m_steps->addItem(text); m_steps->scrollToBottom(); });
    // The lines under the verdict take room from the step list as a module ends: the list stays
    // at its last step, where the technician looks.
    connect(m_steps->verticalScrollBar(), &QScrollBar::rangeChanged, m_steps,
            [this](int, int last) { m_steps->verticalScrollBar()->setValue(last); });
    connect(m_run.get(), &production::ProductionRun::finished, this, &ProductionWindow::finished);
    connect(m_run.get(), &production::ProductionRun::retestAsked, this, &ProductionWindow::askRetest);

    // The operator and the places stay from one start of the tool to the next.
    QSettings kept = settings();
    m_operator->setText(kept.value(QStringLiteral("operator")).toString());
    m_reportDir = kept.value(QStringLiteral("reportDir"), production::ModuleReport::defaultFolder()).toString();
    fillPorts();
    const QString port = kept.value(QStringLiteral("port")).toString();
    if (m_port->findText(port) >= 0) m_port->setCurrentIndex(m_port->findText(port));
    const QString plan = kept.value(QStringLiteral("plan")).toString();
    if (plan.isEmpty() || !loadPlanFile(plan)) m_planLabel->setText(QStringLiteral("（新计划）"));
    // The window opens ready for the first module: Enter starts it, as after every module.
    m_start->setFocus();
}

ProductionWindow::~ProductionWindow() {
    // Closing hides the entries, and an entry that loses its focus says its editing finished:
    // nothing of this window may answer that while it is being taken apart.
    m_serial->disconnect(this);
    m_operator->disconnect(this);
    m_questions.withdraw();
    m_run.reset();
    m_worker.reset();  // its last job done before the window's parts go
    for (LineObserver* observer : m_observers) m_line->events().removeObserver(observer);
}

void ProductionWindow::addLineObserver(LineObserver* observer) {
    m_line->events().addObserver(observer);
    m_observers.push_back(observer);
}

void ProductionWindow::fillPorts() {
    // An adapter plugged in since the tool started is there too.
    m_serialControl.rescanPorts();
    const QString chosen = m_port->currentText();
    m_port->clear();
    for (int n = 1; n <= 16; ++n)
        if (!m_serialControl.deviceName(n).isEmpty()) m_port->addItem(QStringLiteral("COM%1").arg(n), n);
    if (m_port->findText(chosen) >= 0) m_port->setCurrentIndex(m_port->findText(chosen));
}

void ProductionWindow::showEvent(QShowEvent* event) {
    if (!running()) fillPorts();
    QWidget::showEvent(event);
}

bool ProductionWindow::running() const { return m_opening || m_run->running(); }

void ProductionWindow::setReportDir(const QString& dir) {
    m_reportDir = dir;
    settings().setValue(QStringLiteral("reportDir"), dir);
    showSummary();
}

bool ProductionWindow::loadPlanFile(const QString& path) {
    if (running()) {
        showProblem(QStringLiteral("测试进行中，不能更换测试计划"));
        return false;
    }
    const production::PlanLoad load = production::loadPlan(path);
    if (!load.plan) {
        showProblem(load.error);
        return false;
    }
    m_editor->setPlan(*load.plan);
    m_planPath = path;
    m_planLabel->setText(QFileInfo(path).fileName());
    settings().setValue(QStringLiteral("plan"), path);
    showProblem({});
    showSummary();
    return true;
}

void ProductionWindow::choosePlan() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("打开测试计划"), m_planPath,
                                                      QStringLiteral("测试计划 (*.json)"));
    if (!path.isEmpty()) loadPlanFile(path);
}

void ProductionWindow::savePlan() {
    const production::PlanLoad plan = m_editor->plan();
    if (!plan.plan) return showProblem(plan.error);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存测试计划"),
                                                      m_planPath.isEmpty() ? m_reportDir : m_planPath,
                                                      QStringLiteral("测试计划 (*.json)"));
    if (path.isEmpty()) return;
    QString error;
    if (!production::savePlan(*plan.plan, path, &error)) return showProblem(error);
    m_planPath = path;
    m_planLabel->setText(QFileInfo(path).fileName());
    settings().setValue(QStringLiteral("plan"), path);
    showProblem({});
}

QString ProductionWindow::recordPlace(const QString& record) const {
    return record.isEmpty() ? QDir(m_reportDir).filePath(QStringLiteral("record.sqlite")) : record;
}

bool ProductionWindow::startModule() {
    if (running()) return false;
    if (m_keeping) {
        showProblem(QStringLiteral("正在记录上一个模块，请稍候"));
        return false;
    }
    clearVerdict();
    const production::PlanLoad plan = m_editor->plan();
    if (!plan.plan) {
        showProblem(plan.error);
        return false;
    }
    const QString serialNumber = m_serial->text().trimmed();
    if (plan.plan->serialRequired && serialNumber.isEmpty()) {
        showProblem(QStringLiteral("测试计划要求序列号：请先扫码或输入模块的序列号"));
        m_serial->setFocus();
        return false;
    }
    if (const QString problem = production::serialNumberProblem(serialNumber); !problem.isEmpty()) {
        showProblem(problem);
        m_serial->setFocus();
        m_serial->selectAll();
        return false;
    }
    if (m_operator->text().trimmed().isEmpty()) {
        showProblem(QStringLiteral("缺少操作员：请先输入操作员姓名"));
        m_operator->setFocus();
        return false;
    }
    const int port = m_port->currentData().toInt();
    if (port == 0) {
        showProblem(QStringLiteral("未找到串口：请接上串口适配器后重新打开本窗口"));
        return false;
    }
    QString error;
    // Checked before the module is touched: a module re-addressed for a report that cannot be
    // kept is lost on the line.
    if (!production::ModuleReport::checkFolder(m_reportDir, &error)) {
        showProblem(error);
        return false;
    }
    settings().setValue(QStringLiteral("port"), m_port->currentText());
    settings().setValue(QStringLiteral("operator"), m_operator->text());
    showProblem({});
    production::ModuleResult header;
    header.operatorName = m_operator->text().trimmed();
    header.serialNumber = serialNumber;
    header.bench = QSysInfo::machineHostName();
    // The number is this module's now: the entry is free for the next scan, and where a scan
    // lands while the module runs.
    m_startSerial = serialNumber;
    m_serial->clear();
    // The record is opened and its counter looked at on the record thread: a record another
    // bench holds, or a server that does not answer, makes the start wait, not the window.
    m_opening = true;
    m_openCancelled = false;
    setRunning(true);
    m_serial->setFocus();
    m_steps->addItem(QStringLiteral("正在打开记录…"));
    const QString where = recordPlace(plan.plan->record);
    m_worker->run(where, [this, where, plan = *plan.plan, port, header](production::TestRecord* record, const QString& openError) {
        RecordCheck check;
        check.error = openError;
        // A record kept open since the last module may have lost its server meanwhile.
        if (record && record->reachable(&check.error)) {
            check.usedUp = record->stationsUsedUp();
            check.next = record->peekStation();
        }
        QMetaObject::invokeMethod(this, [this, where, plan, port, header, check] {
            beginModule(where, plan, port, header, check);
        }, Qt::QueuedConnection);
    });
    return true;
}

void ProductionWindow::beginModule(const QString& where, const production::TestPlan& plan, int port,
                                   const production::ModuleResult& header, const RecordCheck& check) {
    m_opening = false;
    auto refuse = [this](const QString& problem) {
        setRunning(false);
        m_steps->clear();
        giveBackSerial();
        showProblem(problem);
    };
    if (m_openCancelled) {
        setRunning(false);
        giveBackSerial();
        m_verdict->setText(QStringLiteral("已取消"));
        m_detail->setText(QStringLiteral("模块未改动"));
        return;
    }
    m_recordWhere = where;
    if (!check.error.isEmpty()) {
        refuse(check.error + QStringLiteral("；模块未改动"));
        return showSummary();
    }
    if (check.usedUp) return refuse(QStringLiteral("站号已用完（247），请换用新的记录后再继续"));
    // The record counts on; a plan asking for numbers ahead of it is told so, once.
    const QString difference = QStringLiteral("%1|%2").arg(where).arg(plan.nextStation);
    if (check.next && plan.nextStation > *check.next && difference != m_saidDifference) {
        m_saidDifference = difference;
        showProblem(QStringLiteral("站号按记录继续（下一个 %1）；测试计划的起始站号 %2 只用于新记录")
                        .arg(*check.next)
                        .arg(plan.nextStation));
    }
    m_steps->clear();
    if (!header.serialNumber.isEmpty()) m_steps->addItem(QStringLiteral("序列号 %1").arg(header.serialNumber));
    ++m_modulesStarted;
    if (m_releaseLine) m_releaseLine();
    m_firstStation = plan.nextStation;
    const int first = m_firstStation;
    // Taken on the record thread: a record another bench holds makes the run wait, not the window.
    QPointer<production::ProductionRun> run = m_run.get();
    m_run->start(plan, port, m_worker->stationsFor(this, run, where, first), header, production::OnCommissioned::Ask);
}

void ProductionWindow::askRetest(int station, int baud) {
    const int module = m_modulesStarted;
    const QString where = QStringLiteral("站号 %1、波特率 %2").arg(station).arg(baud);
    m_questions.ask(kTitle,
                    QStringLiteral("此模块已调试过：它在%1 应答\n（新模块为站号 %2、波特率 %3）。\n\n"
                                   "保留站号：在%1 复测，不写入新地址；\n"
                                   "重新分配站号：按新模块给它下一个站号和计划的波特率；\n"
                                   "取消：模块不改动，不记录。")
                        .arg(where)
                        .arg(production::kFactoryStation)
                        .arg(production::kFactoryBaud),
                    {QStringLiteral("保留站号"), QStringLiteral("重新分配站号"), QStringLiteral("取消")},
                    [this, module](int answer) {
                        if (module != m_modulesStarted || !m_run->running()) return;
                        if (answer == 0) return m_run->retest(production::Retest::Keep);
                        if (answer == 1) return m_run->retest(production::Retest::Renew);
                        cancelModule();
                    });
}

void ProductionWindow::keepScanForNext() {
    const QString scanned = m_serial->text().trimmed();
    if (scanned.isEmpty()) return;
    m_keptSerial = scanned;
    const QString kept = QStringLiteral("序列号 %1 留给下一个模块：本模块结束后按 Enter 开始").arg(scanned);
    m_steps->addItem(kept);
    m_steps->scrollToBottom();
    // The steps scroll on: said under the entry too, until the module ends.
    showUnderSerial({});
    // A number scanned again replaces this one instead of running on after it.
    m_serial->selectAll();
}

void ProductionWindow::giveBackSerial() {
    if (m_serial->text().trimmed().isEmpty()) m_serial->setText(m_startSerial);
}

void ProductionWindow::cancelModule() {
    if (m_opening) m_openCancelled = true;  // nothing was sent: the start is dropped when the record answers
    m_run->cancel();
}

void ProductionWindow::clearVerdict() {
    m_steps->clear();
    m_reportLine.clear();
    m_keptSerial.clear();
    m_verdict->clear();
    m_verdict->setStyleSheet({});
    m_detail->clear();
    m_lastPdf.clear();
    // Painted now: the old PASS must not stay up while the next start is checked.
    m_verdict->repaint();
    m_detail->repaint();
}

QString ProductionWindow::shownSerial() const {
    // The entry is emptied as its module starts: until another number is scanned, the running
    // module's is the one whose tests are shown.
    const QString entered = m_serial->text().trimmed();
    return entered.isEmpty() && running() ? m_startSerial : entered;
}

void ProductionWindow::showEarlierTests() {
    const QString serialNumber = shownSerial();
    if (serialNumber.isEmpty()) return showUnderSerial({});
    // The record the 记录 entry names, as the next module would be kept in; only read, so a
    // mistyped name makes no record.
    const QString where = recordPlace(m_editor->recordText());
    m_worker->run(where, [this, where, serialNumber](production::TestRecord* record, const QString& openError) {
        QString text = openError;
        const production::RecordAddress address = production::parseRecordAddress(where);
        if (!record && address.kind == production::RecordAddress::Kind::Sqlite && !QFileInfo::exists(address.path)) {
            text = QStringLiteral("此序列号尚无测试记录（记录尚未建立）");
        } else if (record) {
            production::TestRecord::HistoryFilter filter;
            filter.serialNumber = serialNumber;
            QString error;
            const auto entries = record->history(filter, &error);
            if (!entries) {
                text = error;
            } else if (entries->empty()) {
                text = QStringLiteral("此序列号尚无测试记录");
            } else {
                QStringList lines{QStringLiteral("此序列号已测试 %1 次：").arg(entries->size())};
                for (std::size_t i = 0; i < entries->size() && i < 5; ++i) {
                    const auto& e = (*entries)[i];
                    const QString verdict = e.cancelled ? QStringLiteral("已取消")
                                            : e.pass    ? QStringLiteral("合格")
                                                        : QStringLiteral("不合格");
                    const QString retest = e.retest == production::Retest::Keep    ? QStringLiteral("（复测，保留站号）")
                                           : e.retest == production::Retest::Renew ? QStringLiteral("（复测，重新分配）")
                                                                                   : QString();
                    lines << QStringLiteral("%1  %2  站号 %3%4")
                                 .arg(e.started, verdict,
                                      e.newStation > 0 ? QString::number(e.newStation) : QStringLiteral("—"), retest);
                }
                text = lines.join(QLatin1Char('\n'));
            }
        }
        QMetaObject::invokeMethod(this, [this, serialNumber, text] {
            // An answer for a number no longer in the entry is not shown under it.
            if (shownSerial() != serialNumber) return;
            showUnderSerial(text);
        }, Qt::QueuedConnection);
    }, production::TestRecord::Missing::Refuse);
}

void ProductionWindow::showUnderSerial(const QString& earlierTests) {
    QStringList lines;
    if (!m_reportLine.isEmpty()) lines << m_reportLine;
    // Said while its module runs and the number is still the one kept.
    if (running() && !m_keptSerial.isEmpty() && m_serial->text().trimmed() == m_keptSerial)
        lines << QStringLiteral("序列号 %1 留给下一个模块：本模块结束后按 Enter 开始").arg(m_keptSerial);
    if (!earlierTests.isEmpty()) lines << earlierTests;
    m_earlier->setText(lines.join(QLatin1Char('\n')));
}

QString ProductionWindow::earlierTestsText() const { return m_earlier->text(); }

void ProductionWindow::setRunning(bool running) {
    m_start->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_editor->setEnabled(!running);
    m_port->setEnabled(!running);
    // The plan beside a running module is the plan it runs.
    m_openPlan->setEnabled(!running);
}

void ProductionWindow::finished(const production::ModuleResult& result, production::Ending ending) {
    // A question still open asks about a module that has ended.
    m_questions.withdraw();
    setRunning(false);
    m_start->setFocus();
    if (ending == production::Ending::NoStation || ending == production::Ending::Commissioned) {
        // Nothing was written: no verdict, as at the start, and the number stays for a new try.
        m_steps->addItem(QStringLiteral("模块未改动"));
        giveBackSerial();
        showProblem(result.reason + QStringLiteral("；模块未改动"));
        showSummary();
        return;
    }
    if (!production::keptInRecord(ending, result)) return showVerdict(result, ending, {});
    // Kept first, shown after: a verdict on the screen is a verdict in the record. The record
    // thread does it; the window stays alive and says what it waits for.
    // The start key keeps its focus (a disabled one would hand it to an entry); a start asked
    // meanwhile is told to wait.
    m_keeping = true;
    m_verdict->setText(QStringLiteral("正在记录…"));
    m_verdict->setStyleSheet(QStringLiteral("color: #555;"));
    const QString reportDir = m_reportDir;
    m_worker->run(m_recordWhere, [this, result, ending, reportDir](production::TestRecord* record, const QString& openError) {
        production::Kept kept;
        if (record) kept = production::keepModule(result, record, reportDir);
        else kept.error = openError;
        QMetaObject::invokeMethod(this, [this, result, ending, kept] { showVerdict(result, ending, kept); }, Qt::QueuedConnection);
    });
}

void ProductionWindow::showVerdict(const production::ModuleResult& result, production::Ending ending,
                                   const production::Kept& kept) {
    m_keeping = false;
    m_start->setEnabled(!running());
    m_lastPdf = kept.pdfPath;
    if (!kept.error.isEmpty()) showProblem(kept.error);
    QStringList lines;
    if (ending == production::Ending::Cancelled) {
        m_verdict->setText(QStringLiteral("已取消"));
        m_verdict->setStyleSheet(QStringLiteral("color: #555;"));
        // A module whose new settings went out answers there now, or may: said, and kept.
        if (result.cancelled)
            lines << QStringLiteral("模块现在在%1").arg(production::whereItAnswers(result))
                  << (kept.complete() ? QStringLiteral("已记录为已取消。") : QStringLiteral("本模块未记录。"));
        else
            lines << QStringLiteral("模块未改动，本模块未记录。");
    } else {
        const bool pass = ending == production::Ending::Measured && result.pass;
        const bool unkept = pass && !kept.complete();
        m_verdict->setText(unkept ? (kept.recorded ? QStringLiteral("合格，但报告未保存") : QStringLiteral("合格，但未记录"))
                           : pass ? QStringLiteral("PASS")
                                  : QStringLiteral("FAIL"));
        m_verdict->setStyleSheet(unkept  ? QStringLiteral("color: black; background: #f9a825;")
                                 : pass ? QStringLiteral("color: white; background: #1b8a2e;")
                                        : QStringLiteral("color: white; background: #c62828;"));
        if (result.newStation > 0) lines << QStringLiteral("站号 %1，波特率 %2").arg(result.newStation).arg(result.newBaud);
        // A retest says so beside the station: a kept one is no new station to label.
        if (result.retest != production::Retest::None) lines << QStringLiteral("复测：") + production::retestText(result);
        if (!result.reason.isEmpty()) lines << result.reason;
    }
    m_detail->setText(lines.join(QLatin1Char('\n')));
    m_reportLine = kept.pdfPath.isEmpty() ? QString() : QStringLiteral("报告：%1").arg(QDir::toNativeSeparators(kept.pdfPath));
    m_keptSerial.clear();
    showUnderSerial({});
    // A number scanned while the module ran waits in the entry: its earlier tests beside it.
    if (!m_serial->text().trimmed().isEmpty()) showEarlierTests();
    showSummary();
    emit moduleFinished(result, ending);
}

void ProductionWindow::showSummary() {
    if (m_recordWhere.isEmpty()) {
        m_summary->setText(QStringLiteral("今日：—"));
        return;
    }
    m_worker->run(m_recordWhere, [this](production::TestRecord* record, const QString&) {
        // A record that cannot be read counts nothing: the day is unknown, not empty.
        const auto today = record ? record->summary(QDate::currentDate()) : std::nullopt;
        const auto next = today ? record->peekStation() : std::nullopt;
        QMetaObject::invokeMethod(this, [this, today, next] {
            if (!today) return m_summary->setText(QStringLiteral("今日：未知（记录不可用）"));
            QString text = QStringLiteral("今日：共 %1，合格 %2，不合格 %3").arg(today->total).arg(today->passed).arg(today->failed);
            if (next) text += QStringLiteral("    下一站号 %1").arg(*next);
            m_summary->setText(text);
        }, Qt::QueuedConnection);
    });
}

void ProductionWindow::exportRecord() {
    const production::PlanLoad plan = m_editor->plan();
    if (!plan.plan) return showProblem(plan.error);
    const QString where = recordPlace(plan.plan->record);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出记录"),
                                                      QDir(m_reportDir).filePath(QStringLiteral("record.csv")),
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    m_earlier->setText(QStringLiteral("正在导出…"));
    // Only read: a record not there yet is named, not made empty.
    m_worker->run(where, [this, path](production::TestRecord* record, const QString& openError) {
        QString problem = openError;
        const bool ok = record && record->exportCsv(path, &problem);
        QMetaObject::invokeMethod(this, [this, path, ok, problem] {
            if (!ok) {
                m_earlier->clear();
                return showProblem(problem);
            }
            showProblem({});
            m_earlier->setText(QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(path)));
        }, Qt::QueuedConnection);
    }, production::TestRecord::Missing::Refuse);
}

void ProductionWindow::showProblem(const QString& text) { m_problem->setText(text); }

QString ProductionWindow::verdictText() const { return m_verdict->text(); }
QString ProductionWindow::detailText() const { return m_detail->text(); }
QString ProductionWindow::summaryText() const { return m_summary->text(); }
QString ProductionWindow::problemText() const { return m_problem->text(); }
QStringList ProductionWindow::stepTexts() const {
    QStringList texts;
    for (int i = 0; i < m_steps->count(); ++i) texts << m_steps->item(i)->text();
    return texts;
}

void ProductionWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return cancelModule();
    const bool startKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // An entry hands its Enter on when it has no use for it (a line edit, a spin box): that
    // Enter ended a value, it did not ask for a module.
    if (startKey && !running() && !isEntry(focusWidget())) {
        startModule();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProductionWindow::closeEvent(QCloseEvent* event) {
    // Closing the window mid-module ends the module unrecorded, as Esc does.
    cancelModule();
    event->accept();
}
