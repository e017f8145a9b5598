/*
 * Ties the status strip, traffic window, chart, bus window and CSV recorder to the line and the
 * serial control. Line events feed the counters and the traffic record. Good read samples go to
 * the chart and, while recording, to the recorder. The strip's buttons open the windows or toggle
 * recording; the chart and the bus window are made on first request, and the bus window only after
 * attachBus. A repeating timer keeps the strip's port text current.
 */
#include "window/line_views.h"

#include "common/texts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
// The strip's port text follows the line at this pace; a few reads of the control, no I/O.
constexpr int kPortTextRefreshMs = 250;
}  // namespace

LineViews::LineViews(QWidget* host, LineEvents& events, SerialControl& serial, Messages& messages,
                     TimerFactory& timers)
    : m_events(events),
      m_serial(serial),
      m_messages(messages),
      m_strip(new StatusStrip(m_counters, host)),
      m_traffic(std::make_unique<TrafficWindow>()),
      m_timers(timers),
      m_portTimer(timers.create(kPortTextRefreshMs)) {
    m_events.addObserver(this);
    connect(m_strip, &StatusStrip::trafficRequested, this, &LineViews::showTraffic);
    connect(m_strip, &StatusStrip::chartRequested, this, &LineViews::showChart);
    connect(m_strip, &StatusStrip::recordRequested, this, &LineViews::toggleRecording);
    connect(m_strip, &StatusStrip::busRequested, this, &LineViews::showBus);
    // showRecording redraws the button and recording text from the recorder's state as it now
    // stands, then the reason is shown.
    connect(&m_recorder, &CsvRecorder::failed, this, [this](const QString& reason) {
        showRecording();
        m_messages.show(texts::recordingFailed(reason), texts::kAppTitle, Messages::Icon::None);
    });
    connect(m_portTimer.get(), &Timer::timeout, this, &LineViews::refreshPortText);
    // Not a child of the main window: a check-code box opened there by a noisy line would
    // freeze the chooser until the box is closed, and such boxes come again every few seconds.
    m_askRecordPath = [](const QString& suggested) {
        return QFileDialog::getSaveFileName(nullptr, texts::kRecordDialogTitle, suggested,
                                            QStringLiteral("CSV (*.csv)"));
    };
    // Filled at once so the strip is not blank for the first 250 ms before the timer's first tick.
    m_strip->setRecordButtonText(texts::kRecordStart);
    m_portTimer->start();
    refreshPortText();
}

// Stops any running recording before the members are destroyed.
LineViews::~LineViews() { m_recorder.stop(); }

ChartWindow& LineViews::chartWindow() {
    if (!m_chart) m_chart = std::make_unique<ChartWindow>();
    return *m_chart;
}

void LineViews::lineEvent(const LineEvent& event) {
    m_counters.lineEvent(event);
    m_traffic->observer().lineEvent(event);
}

void LineViews::addSample(const ChannelSample& sample) {
    chartWindow().addSample(sample);
    if (!m_recorder.isRecording()) return;
    // Each recorded sample refreshes the strip so its line count keeps up.
    m_recorder.append(sample);
    showRecording();
}

void LineViews::showTraffic() {
    m_traffic->show();
    m_traffic->raise();
    m_traffic->activateWindow();
}

void LineViews::showChart() {
    ChartWindow& chart = chartWindow();
    chart.show();
    chart.raise();
    chart.activateWindow();
}

void LineViews::attachBus(ModbusMaster& master, BusWindow::ChooseStation choose) {
    m_master = &master;
    m_chooseStation = std::move(choose);
}

void LineViews::showBus() {
    // Before attachBus there is no master, so the request is ignored; the window is made once,
    // with the station chooser given then.
    if (!m_master) return;
    if (!m_bus) m_bus = std::make_unique<BusWindow>(*m_master, m_serial, m_timers, m_chooseStation);
    m_bus->show();
    m_bus->raise();
    m_bus->activateWindow();
}

void LineViews::lineOpened() {
    if (m_bus) m_bus->lineOpened();
}

void LineViews::toggleRecording() {
    // A press while recording stops it; otherwise an empty path from a cancelled chooser leaves
    // everything unchanged.
    if (m_recorder.isRecording()) return stopRecording();
    const QString suggested =
        QDir::home().filePath(CsvRecorder::defaultFileName(QDateTime::currentDateTime()));
    const QString path = m_askRecordPath(suggested);
    if (path.isEmpty()) return;
    if (!m_recorder.start(path))
        m_messages.show(texts::recordingNotStarted(m_recorder.errorString()), texts::kAppTitle,
                        Messages::Icon::None);
    // Runs after a failed start too, so the button text always follows the recorder's real state.
    showRecording();
}

void LineViews::stopRecording() {
    m_recorder.stop();
    showRecording();
}

void LineViews::showRecording() {
    const bool on = m_recorder.isRecording();
    m_strip->setRecordButtonText(on ? texts::kRecordStop : texts::kRecordStart);
    // When not recording, the button offers to start and the recording text is cleared.
    if (!on) return m_strip->setRecordingText({});
    m_strip->setRecordingText(
        texts::recordingStatus(QFileInfo(m_recorder.fileName()).fileName(), m_recorder.lines()),
        texts::recordingStatusShort(m_recorder.lines()));
}

void LineViews::portOpened() {
    m_counters.reset();
    refreshPortText();
}

void LineViews::portClosed() {
    // Stops only if the control reports the port shut; if it is still open, the recording goes on.
    if (!m_serial.portOpen()) stopRecording();
    refreshPortText();
}

void LineViews::closeAll() {
    stopRecording();
    m_traffic->close();
    if (m_chart) m_chart->close();
    if (m_bus) m_bus->close();
}

void LineViews::refreshPortText() {
    // A closed port shows the closed text; an open one gets a long text with the device name and a
    // short one, e.g. port 3 gives "COM3" followed by two spaces and the settings.
    if (!m_serial.portOpen()) return m_strip->setPortText(texts::kStripPortClosed);
    const int port = m_serial.commPort();
    m_strip->setPortText(
        texts::portAndDevice(port, m_serial.deviceName(port)) + QStringLiteral("  ") + m_serial.settings(),
        QStringLiteral("COM%1  %2").arg(port).arg(m_serial.settings()));
}
