/*
 * Builds the bus window: a station range with a scan button, a table over BusModel, a status line
 * and a red counter of damaged frames. The poller's progress and stopped signals write the status
 * line, and its damagedFramesChanged signal drives the counter. Showing the window starts a scan
 * unless the poller is already scanning, polling or waiting for the line; closing it stops the
 * poller. Choosing a row, by button or double-click, hands its station to the ChooseStation
 * callback.
 */
#include "bus/bus_window.h"

#include "common/screen_fit.h"
#include "engine/modbus_request.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

// m_poller gets a reference to m_model, which is declared before it and so is already built. The
// widgets are created without a parent and become children of this window once the layout set on
// it holds them.
BusWindow::BusWindow(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, ChooseStation choose,
                     QWidget* parent)
    : QWidget(parent),
      m_poller(master, serial, timers, m_model),
      m_choose(std::move(choose)),
      m_from(new QSpinBox),
      m_to(new QSpinBox),
      m_scanButton(new QPushButton(bus_texts::kScanButton)),
      m_chooseButton(new QPushButton(bus_texts::kChooseButton)),
      m_table(new QTableView),
      m_status(new QLabel),
      m_damage(new QLabel) {
    setWindowTitle(kTitle);
    // Both ends share one range, and the defaults cover all of it, so a first scan asks every
    // station.
    for (QSpinBox* box : {m_from, m_to}) box->setRange(1, ModbusRequest::kHighestStation);
    m_from->setValue(1);
    m_to->setValue(ModbusRequest::kHighestStation);
    m_from->setObjectName(QStringLiteral("fromStation"));
    m_to->setObjectName(QStringLiteral("toStation"));
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_chooseButton->setObjectName(QStringLiteral("chooseButton"));
    m_chooseButton->setToolTip(bus_texts::kChooseTip);
    m_status->setObjectName(QStringLiteral("busStatus"));
    m_status->setWordWrap(true);
    m_damage->setObjectName(QStringLiteral("busDamage"));
    m_damage->setToolTip(bus_texts::kDamagedCountTip);
    m_damage->setStyleSheet(QStringLiteral("color: #c00000"));
    // Stays hidden until the poller reports at least one damaged frame.
    m_damage->hide();

    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(bus_texts::kRangeFrom));
    range->addWidget(m_from);
    range->addWidget(new QLabel(bus_texts::kRangeTo));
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

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_damage);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_table, 1);
    layout->addLayout(bottom);
    // The table scrolls sideways on a small screen; the buttons above it stay in reach.
    screen_fit::openWithin(this, kPreferredSize);

    connect(m_scanButton, &QPushButton::clicked, this, &BusWindow::scan);
    connect(m_chooseButton, &QPushButton::clicked, this, &BusWindow::chooseSelected);
    // A double-click chooses the row clicked, whatever the selection is.
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { this->choose(index.row()); });
    connect(&m_poller, &BusPoller::progress, m_status, &QLabel::setText);
    // Both signals write the one status line, so the latest message is the one shown.
    connect(&m_poller, &BusPoller::stopped, m_status, &QLabel::setText);
    // start() emits 0, which empties and hides the counter for each new scan.
    connect(&m_poller, &BusPoller::damagedFramesChanged, this, [this](int count) {
        m_damage->setText(count > 0 ? bus_texts::damaged(count) : QString());
        m_damage->setVisible(count > 0);
    });
}

// Stops the poller so any request still out is cancelled while the window's members still exist.
BusWindow::~BusWindow() { m_poller.stop(); }

QString BusWindow::statusText() const { return m_status->text(); }

QString BusWindow::damageText() const { return m_damage->text(); }

void BusWindow::scan() {
    // A reversed range is refused before start(), so a running scan or poll goes on untouched.
    if (m_from->value() > m_to->value()) {
        m_status->setText(bus_texts::kRangeReversed);
        return;
    }
    // start() returns false when no port is open; the poller then waits for lineOpened() and scans
    // by itself.
    if (!m_poller.start(m_from->value(), m_to->value())) m_status->setText(kOpenPortFirst);
}

void BusWindow::lineOpened() { m_poller.lineOpened(); }

void BusWindow::choose(int row) {
    const int station = m_model.stationAt(row);
    // A station below 1 is taken as no module on that row, and nothing is chosen.
    if (station < 1) return;
    m_choose(station);
    m_status->setText(bus_texts::chosen(station));
}

void BusWindow::chooseSelected() {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_status->setText(bus_texts::kChooseRowFirst);
        return;
    }
    // Single selection leaves at most one selected row, so the first is the one chosen.
    choose(rows.first().row());
}

void BusWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again after closing: look again, the line may have changed meanwhile.
    if (!m_poller.scanning() && !m_poller.polling() && !m_poller.waitingForLine()) scan();
}

void BusWindow::closeEvent(QCloseEvent* event) {
    // Stopping leaves the poller idle, so the next showEvent scans again.
    m_poller.stop();
    m_status->setText(bus_texts::kStopped);
    QWidget::closeEvent(event);
}
