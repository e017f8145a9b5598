#pragma once
// The record's work for the production window on a thread of its own: keeping a module (record
// and reports), today's count, a serial number's earlier tests, the export. A record that is
// busy (another bench's transaction, a slow server) holds up this thread, never the window.
// It has its own connection to the record, as Qt SQL wants one per thread.
#include "production/test_record.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

class RecordWorker final : public QObject {
    Q_OBJECT
public:
    RecordWorker();
    ~RecordWorker() override;  // waits for the job in hand, then ends the thread

    // Runs `job` on the worker's thread with the record at `where` (opened there once and kept;
    // null with `openError` when it cannot be opened). Jobs run one after the other.
    using Job = std::function<void(production::TestRecord* record, const QString& openError)>;
    void run(const QString& where, Job job);

private:
    QThread m_thread;
    QObject* m_inThread;  // lives on m_thread: the jobs are queued to it
    std::unique_ptr<production::TestRecord> m_record;  // used only on m_thread
    QString m_where;
};
