#pragma once
// The record's work on a thread of its own: keeping a module (record and reports), taking a
// station, today's count, a serial number's earlier tests, the export. A record that is busy
// (another bench's transaction, a slow or stopped server) holds up this thread, never the one
// that paints the window or hears Ctrl+C. It has its own connection to the record, as Qt SQL
// wants one per thread.
#include "production/production_run.h"
#include "production/test_record.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace production {

class RecordWorker final : public QObject {
    Q_OBJECT
public:
    RecordWorker();
    ~RecordWorker() override;  // waits for the job in hand, then ends the thread

    // Runs `job` on the worker's thread with the record at `where` (opened there once and kept;
    // null with `openError` when it cannot be opened). Jobs run one after the other. A record
    // not open yet is made where it is missing, unless `missing` says to refuse.
    using Job = std::function<void(TestRecord* record, const QString& openError)>;
    void run(const QString& where, Job job, TestRecord::Missing missing = TestRecord::Missing::Create);

    // Where a production run takes its station: from the record at `where` (counting from
    // `first`), on this thread, the answer handed back on `context`'s thread. A station that
    // comes after `run` has ended is not its module's and is dropped.
    StationSource stationsFor(QObject* context, QPointer<ProductionRun> run, const QString& where, int first);

    // A job is queued or in hand: destroying the worker now would wait for it.
    bool busy() const { return m_jobs.load() > 0; }

private:
    QThread m_thread;
    QObject* m_inThread;  // lives on m_thread: the jobs are queued to it
    std::unique_ptr<TestRecord> m_record;  // used only on m_thread
    QString m_where;
    std::atomic<int> m_jobs{0};
};

}  // namespace production
