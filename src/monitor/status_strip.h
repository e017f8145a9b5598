#pragma once
// One row under the main window's form: the line's counters (a click resets them), the last
// round trip, the port, and buttons to the traffic record, the chart, the recorder, the
// modules on the line and the production test. Redraws
// at most 10 times a second however fast the counters change.
#include "monitor/line_counters.h"

#include <QTimer>
#include <QWidget>

class CountersButton;
class ElidedText;
class QLabel;
class QToolButton;

class StatusStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 100;
    static constexpr int kHeight = 26;
    static constexpr int kFormWidth = 847;  // the main window's form, which the strip sits under

    explicit StatusStrip(LineCounters& counters, QWidget* parent = nullptr);

    // Each text with the short form shown when the strip is too narrow for the whole.
    void setPortText(const QString& text, const QString& shortText = {});  // "COM3 = /dev/ttyUSB0  9600,n,8,1" / "COM3  9600,n,8,1"
    void setRecordingText(const QString& text, const QString& shortText = {});  // "记录：….csv  128 行" / "记录 128 行"; empty hides it
    void setRecordButtonText(const QString& text);   // "记录数据…" or "停止记录"

    QString countersText() const;
    // What the strip's width lets the counters show: the whole text or its short form.
    QString countersShown() const;
    // "回显" beside the counters while the line echoes requests.
    bool echoShown() const;
    // "迟到 2.5 s" beside the counters once a module's answer came after its request was given up.
    QString lateShown() const;
    QString roundTripText() const;
    QString roundTripToolTip() const;
    QString portText() const;
    QString recordingText() const;
    // What the strip's width lets them show.
    QString portShown() const;
    QString recordingShown() const;
    QSize sizeHint() const override;

    // Shows the counters as they are now, without waiting for the throttle.
    void refreshNow();

signals:
    void trafficRequested();
    void chartRequested();
    void recordRequested();
    void productionRequested();
    void busRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void countersChanged();
    // Whole counters text or short, whichever the row leaves room for.
    void fitCounters();

    LineCounters& m_counters;
    CountersButton* m_countersButton;
    QLabel* m_roundTrip;
    QLabel* m_echo;
    QLabel* m_late;
    ElidedText* m_port;
    ElidedText* m_recording;
    QToolButton* m_recordButton;
    QTimer m_refreshTimer;
};
