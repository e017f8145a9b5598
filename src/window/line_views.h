#pragma once
// What the tool shows beyond the designed form: the status strip under it with the line's
// counters and port, the traffic record, the channel chart and the CSV recording. All of them
// listen to the line's events; the form knows nothing of them.
#include "bus/bus_window.h"
#include "chart/chart_window.h"
#include "engine/line_events.h"
#include "common/messages.h"
#include "common/timers.h"
#include "monitor/line_counters.h"
#include "monitor/status_strip.h"
#include "monitor/traffic_window.h"
#include "recording/csv_recorder.h"
#include "serial/serial_control.h"

#include <functional>
#include <memory>

class LineViews final : public QObject, public LineObserver {
    Q_OBJECT
public:
    // Asks where to record; an empty path means the user cancelled.
    using AskRecordPath = std::function<QString(const QString& suggested)>;

    LineViews(QWidget* host, LineEvents& events, SerialControl& serial, Messages& messages,
              TimerFactory& timers);
    ~LineViews() override;

    StatusStrip& strip() { return *m_strip; }
    LineCounters& counters() { return m_counters; }
    TrafficWindow& trafficWindow() { return *m_traffic; }
    // Made on first use: Qt Charts costs start-up time that most sessions never need.
    ChartWindow& chartWindow();
    CsvRecorder& recorder() { return m_recorder; }
    void setAskRecordPath(AskRecordPath ask) { m_askRecordPath = std::move(ask); }
    // The bus window reads through the main window's master and chooses its station with
    // `choose`; made on first use.
    void attachBus(ModbusMaster& master, BusWindow::ChooseStation choose);
    BusWindow* busWindow() { return m_bus.get(); }
    void showBus();
    // The main window has its line open again (opened, reconnected, a module found): the bus
    // window's paused reads go on.
    void lineOpened();

    void lineEvent(const LineEvent& event) override;
    void showTraffic();
    void showChart();
    // "记录数据…" starts a recording, "停止记录" ends it.
    void toggleRecording();
    // The technician opened the port: the counters start from it.
    void portOpened();
    // The technician closed the port: a running recording ends with it.
    void portClosed();
    // The main window closes: so do the other windows, and a recording.
    void closeAll();
    void refreshPortText();
    // A good read answer as the channel boxes show it: to the chart and the recording.
    void addSample(const ChannelSample& sample);

private:
    void stopRecording();
    void showRecording();

    LineEvents& m_events;
    SerialControl& m_serial;
    Messages& m_messages;
    LineCounters m_counters;
    StatusStrip* m_strip;
    std::unique_ptr<TrafficWindow> m_traffic;
    std::unique_ptr<ChartWindow> m_chart;
    TimerFactory& m_timers;
    ModbusMaster* m_master = nullptr;
    BusWindow::ChooseStation m_chooseStation;
    std::unique_ptr<BusWindow> m_bus;
    CsvRecorder m_recorder;
    std::unique_ptr<Timer> m_portTimer;
    AskRecordPath m_askRecordPath;
};
