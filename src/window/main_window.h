#pragma once
#include "common/messages.h"
#include "scheduling/line_procedures.h"
#include "ui_main_window.h"
#include "window/line_views.h"
#include "window/window_client.h"

#include <QWidget>

// The one window: builds the form, runs the line engine with itself as the client, and wires
// every control to the engine. It holds no behaviour of its own beyond the start-up steps.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow(SerialControl& serial, TimerFactory& timerFactory, Messages& messages,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow& ui() { return m_ui; }
    RequestState& state() { return m_engine.state(); }
    Timers& timers() { return m_engine.timers(); }
    LineViews& lineViews() { return m_views; }
    LineEvents& lineEvents() { return m_engine.events(); }
    const ReceivePath& receivePath() const { return m_engine.receivePath(); }
    LineProcedures& engine() { return m_engine; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void wire();

    Ui::MainWindow m_ui;
    WindowClient m_client;
    LineProcedures m_engine;
    LineViews m_views;
};
