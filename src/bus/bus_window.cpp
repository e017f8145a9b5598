#include "bus/bus_window.h"

#include "engine/modbus_request.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

BusWindow::BusWindow(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, ChooseStation choose,
                     QWidget* parent)
    : QWidget(parent),
      m_poller(master, serial, timers, m_model),
      m_choose(std::move(choose)),
      m_from(new QSpinBox),
      m_to(new QSpinBox),
      m_scanButton(new QPushButton(QStringLiteral("扫描"))),
      m_chooseButton(new QPushButton(QStringLiteral("设为当前模块"))),
      m_table(new QTableView),
      m_status(new QLabel) {
    setWindowTitle(kTitle);
    for (QSpinBox* box : {m_from, m_to}) box->setRange(1, ModbusRequest::kHighestStation);
    m_from->setValue(1);
    m_to->setValue(ModbusRequest::kHighestStation);
    m_from->setObjectName(QStringLiteral("fromStation"));
    m_to->setObjectName(QStringLiteral("toStation"));
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_chooseButton->setObjectName(QStringLiteral("chooseButton"));
    m_chooseButton->setToolTip(QStringLiteral("把选中模块的站号填入主窗口的站号（也可双击该行）"));
    m_status->setObjectName(QStringLiteral("busStatus"));
    m_status->setWordWrap(true);

    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("站号")));
    range->addWidget(m_from);
    range->addWidget(new QLabel(QStringLiteral("到")));
    range->addWidget(m_to);
    range->addWidget(m_scanButton);
    range->addStretch(1);
    range->addWidget(m_chooseButton);

    m_table->setModel(&m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    resize(1100, 320);

    connect(m_scanButton, &QPushButton::clicked, this, &BusWindow::scan);
    connect(m_chooseButton, &QPushButton::clicked, this, &BusWindow::chooseSelected);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { this->choose(index.row()); });
    connect(&m_poller, &BusPoller::progress, m_status, &QLabel::setText);
    connect(&m_poller, &BusPoller::stopped, m_status, &QLabel::setText);
}

BusWindow::~BusWindow() { m_poller.stop(); }

QString BusWindow::statusText() const { return m_status->text(); }

void BusWindow::scan() {
    if (m_from->value() > m_to->value()) {
        m_status->setText(QStringLiteral("起始站号不能大于结束站号。"));
        return;
    }
    if (!m_poller.start(m_from->value(), m_to->value())) m_status->setText(kOpenPortFirst);
}

void BusWindow::choose(int row) {
    const int station = m_model.stationAt(row);
    if (station < 1) return;
    m_choose(station);
    m_status->setText(QStringLiteral("站号 %1 已设为主窗口的当前模块。").arg(station));
}

void BusWindow::chooseSelected() {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_status->setText(QStringLiteral("请先在列表中选择一个模块。"));
        return;
    }
    choose(rows.first().row());
}

void BusWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again after closing: look again, the line may have changed meanwhile.
    if (!m_poller.scanning() && !m_poller.polling()) scan();
}

void BusWindow::closeEvent(QCloseEvent* event) {
    m_poller.stop();
    m_status->setText(QStringLiteral("已停止读取。"));
    QWidget::closeEvent(event);
}
