#pragma once
// "总线": the modules on the open line. Opening it scans the line; while it is open the modules
// found are read in turn, between the main window's own requests; closing it stops that.
// Choosing a module makes it the main window's station.
#include "bus/bus_model.h"
#include "bus/bus_poller.h"
#include "bus/bus_texts.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

class BusWindow final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = bus_texts::kTitle;
    static inline const QString kOpenPortFirst = bus_texts::kOpenPortFirst;
    // What it would like on a large screen; a smaller one gets less, the table scrolling.
    static constexpr QSize kPreferredSize{1100, 320};

    using ChooseStation = std::function<void(int station)>;

    BusWindow(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, ChooseStation choose,
              QWidget* parent = nullptr);
    ~BusWindow() override;

    // Scans the stations in the range entries; says "请先打开串口" when no port is open (and
    // scans once the main window opens one).
    void scan();
    // The module on `row` becomes the main window's station.
    void choose(int row);
    // The main window has its line open again: paused reads go on.
    void lineOpened();

    BusModel& model() { return m_model; }
    BusPoller& poller() { return m_poller; }
    QTableView* table() const { return m_table; }
    QString statusText() const;
    // "校验错误 N 次" while this window's reads have met damaged answers; empty otherwise.
    QString damageText() const;
    QPushButton* chooseButton() const { return m_chooseButton; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void chooseSelected();

    BusModel m_model;
    BusPoller m_poller;
    ChooseStation m_choose;
    QSpinBox* m_from;
    QSpinBox* m_to;
    QPushButton* m_scanButton;
    QPushButton* m_chooseButton;
    QTableView* m_table;
    QLabel* m_status;
    QLabel* m_damage;
};
