#pragma once
#include "reply/reply_handler.h"
#include "scheduling/auto_reader.h"
#include "scheduling/commands.h"
#include "scheduling/module_search.h"
#include "scheduling/request_sender.h"
#include "scheduling/typing_watch.h"
#include "serial/port_manager.h"
#include "serial/receive_path.h"
#include "common/tool_context.h"
#include "window/line_views.h"

#include <QWidget>

// The one window: builds the form, creates the subsystems and wires every event to its
// handler. It holds no behaviour of its own beyond the start-up steps.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow(SerialControl& serial, TimerFactory& timerFactory, Messages& messages,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow& ui() { return m_ui; }
    RequestState& state() { return m_state; }
    Timers& timers() { return m_timers; }
    LineViews& lineViews() { return m_views; }
    LineEvents& lineEvents() { return m_events; }
    const ReceivePath& receivePath() const { return m_receive; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void wire();

    Ui::MainWindow m_ui;
    RequestState m_state;
    Timers m_timers;
    LineEvents m_events;
    ToolContext m_ctx;
    PortManager m_ports;
    ReplyHandler m_reply;
    ReceivePath m_receive;
    RequestSender m_sender;
    ModuleSearch m_search;
    Commands m_commands;
    TypingWatch m_typing;
    AutoReader m_autoReader;
    LineViews m_views;
};
