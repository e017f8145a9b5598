#pragma once
// A window of its own with the traffic record: every frame sent and received, time-outs and
// verdicts, newest at the bottom. It follows the newest row unless the user has scrolled up.
// Remembers nothing between runs.
#include "monitor/traffic_model.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTableView;

class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    // Asks where to save; an empty path means the user cancelled.
    using AskSavePath = std::function<QString(QWidget* parent, TrafficModel::Format* format)>;
    using ShowWarning = std::function<void(QWidget* parent, const QString& text)>;

    explicit TrafficWindow(QWidget* parent = nullptr);

    TrafficModel& model() { return *m_model; }
    LineObserver& observer() { return *m_model; }
    QTableView* view() const { return m_view; }
    bool isFollowing() const { return m_following; }
    QString countText() const;

    // Saves without any dialog; false with the reason when it cannot.
    bool saveTo(const QString& path, TrafficModel::Format format, QString* reason);
    // Tests put in their own: the defaults open a file dialog and a message box.
    void setAskSavePath(AskSavePath ask) { m_askSavePath = std::move(ask); }
    void setShowWarning(ShowWarning show) { m_showWarning = std::move(show); }

private:
    void saveAsked();
    void updateCounts();
    void afterBatch();

    TrafficModel* m_model;
    QTableView* m_view;
    QPushButton* m_pauseButton;
    QLabel* m_countLabel;
    AskSavePath m_askSavePath;
    ShowWarning m_showWarning;
    void scrollTo(int value);

    bool m_following = true;
    bool m_ownScroll = false;  // a scroll of ours, not the user's
    int m_headRowsGone = 0;  // rows dropped at the top during the current batch
};
