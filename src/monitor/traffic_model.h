#pragma once
// The traffic record as a table: lineEvent() only queues; a 250 ms timer (or flush()) moves the
// queue into the record in one insertion, dropping the oldest rows beyond the capacity in one
// removal. A view over 100,000 rows therefore costs one layout per batch, not one per event.
#include "monitor/traffic_record.h"

#include <QAbstractTableModel>
#include <QTimer>

class TrafficModel : public QAbstractTableModel, public LineObserver {
    Q_OBJECT
public:
    enum class Format { Text, Csv };
    static constexpr int kBatchIntervalMs = 250;

    explicit TrafficModel(QObject* parent = nullptr, int capacity = TrafficRecord::kCapacity);

    void lineEvent(const LineEvent& event) override;
    // Moves the queued events into the table now; while paused only reports the queued count.
    void flush();
    void clear();

    // Paused: events are still kept (queued, at most one capacity's worth) and appear on resume.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Errors only: check failures, time-outs and exception answers.
    void setErrorsOnly(bool errorsOnly);
    bool isErrorsOnly() const { return m_errorsOnly; }

    const TrafficRecord& record() const { return m_record; }
    int recordedCount() const { return m_record.size(); }  // shown when not filtered
    int queuedCount() const { return int(m_queue.size()); }
    qint64 droppedCount() const { return m_record.droppedCount(); }

    // Writes every kept event, the ones queued while paused included, whatever the filter: the
    // file is the record, the filter only a way of looking at it. Text: one tab-separated line
    // per event; CSV: a header line, then one line per event. Both UTF-8 (CSV with a BOM for
    // spreadsheets), time with the date. Nothing is left under `path` when writing fails.
    bool save(const QString& path, Format format, QString* error) const;
    static QString fileLine(const TrafficEntry& entry, Format format);  // without line end
    static QString csvHeader();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // Around each batch, so a view can decide whether to follow the newest row.
    void batchStarting();
    void batchAppended();
    // Counts, pause or filter changed (also after each batch).
    void countsChanged();

private:
    const TrafficEntry& entryAt(int row) const;

    TrafficRecord m_record;
    std::deque<TrafficEntry> m_queue;
    QTimer m_batchTimer;
    bool m_paused = false;
    bool m_errorsOnly = false;
};
