#pragma once
// The reports the benches wrote into one folder, found by the names the record's values give
// ("20261213-143501-station10.pdf": the module's start on the bench's clock and its new
// station, "-2", "-3"… when two modules met on one name). A request names a module by its
// record number only; no part of a request's path ever becomes a file name.
#include <QString>

#include "production/test_record.h"

namespace yield_page {

class ReportFolder {
public:
    explicit ReportFolder(const QString& dir = {});

    bool given() const { return !m_dir.isEmpty(); }

    // The name without extension the bench gave the module's reports; empty when the record's
    // times are not the tool's.
    static QString baseName(const production::TestRecord::HistoryEntry& module);

    // Whether the module has a report here, for the page's links.
    bool hasReport(const production::TestRecord::HistoryEntry& module) const;

    // The module's report of `extension` ("pdf" or "html"): its full path inside the folder, or
    // empty when there is none. Of several reports under one name, the one whose HTML names the
    // module's start to the millisecond and its operator.
    QString file(const production::TestRecord::HistoryEntry& module,
                 const QString& extension) const;

private:
    // The folder with every link resolved; empty when there is none (yet).
    QString folder() const;
    static bool inside(const QString& path, const QString& root);

    QString m_dir;  // as given, made absolute; empty when no folder was given
};

}  // namespace yield_page
