#include "production/record_worker.h"

namespace production {

RecordWorker::RecordWorker() : m_inThread(new QObject) {
    m_thread.setObjectName(QStringLiteral("record"));
    m_inThread->moveToThread(&m_thread);
    m_thread.start();
}

RecordWorker::~RecordWorker() {
    // The record closes on the thread that opened it.
    QMetaObject::invokeMethod(m_inThread, [this] { m_record.reset(); }, Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_inThread;
}

void RecordWorker::run(const QString& where, Job job, TestRecord::Missing missing) {
    ++m_jobs;
    QMetaObject::invokeMethod(
        m_inThread,
        [this, where, missing, job = std::move(job)] {
            QString error;
            if (!m_record || where != m_where) {
                m_record.reset();
                m_record = TestRecord::open(where, &error, missing);
                m_where = m_record ? where : QString();
            }
            job(m_record.get(), error);
            --m_jobs;
        },
        Qt::QueuedConnection);
}

}  // namespace production

namespace production {

StationSource RecordWorker::stationsFor(QObject* context, QPointer<ProductionRun> run, const QString& where, int first) {
    return [this, context, run, where, first](const StationGiven& give) {
        this->run(where, [context, run, first, give](TestRecord* record, const QString& openError) {
            QString problem = openError;
            const std::optional<int> station = record ? record->takeStation(first, &problem) : std::nullopt;
            QMetaObject::invokeMethod(context, [run, give, station, problem] {
                if (run) give(station, problem);
            }, Qt::QueuedConnection);
        });
    };
}

}  // namespace production
