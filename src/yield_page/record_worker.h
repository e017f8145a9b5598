#pragma once
// Answers the requests that read the record, on a thread of its own: the reader's connection
// is made and used there, so a slow query or a server that does not answer never holds the
// server's thread. Several workers share the requests; each has its own connection.
#include <QDateTime>
#include <QObject>
#include <memory>

#include "production/record_address.h"
#include "yield_page/page_answer.h"
#include "yield_page/page_routes.h"
#include "yield_page/report_folder.h"

namespace yield_page {

class RecordReader;

class RecordWorker : public QObject {
public:
    RecordWorker(production::RecordAddress address, const QString& reportDir);
    ~RecordWorker() override;

    // The answer to a route that reads the record; runs on the worker's thread.
    PageAnswer answer(const Route& route);

private:
    PageAnswer page(const Route& route);
    PageAnswer dayJson(const Route& route);
    PageAnswer modulesJson(const Route& route);
    PageAnswer report(const Route& route);
    RecordReader& reader();

    production::RecordAddress m_address;
    ReportFolder m_reports;
    std::unique_ptr<RecordReader> m_reader;  // made on the worker's thread, at the first request
};

}  // namespace yield_page
