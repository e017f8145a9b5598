#include "production/module_keeper.h"

#include "production/module_report.h"
#include "production/test_record.h"

namespace production {

Kept keepModule(const ModuleResult& module, TestRecord* record, const QString& askedReportDir) {
    // A cancelled module has no verdict to report; the record alone says where it now answers.
    const QString reportDir = module.cancelled ? QString() : askedReportDir;
    Kept kept;
    ModuleReport report;
    const bool prepared = !reportDir.isEmpty() && report.prepare(module, reportDir);
    if (!reportDir.isEmpty() && !prepared) kept.error = report.error();
    if (record) {
        QString error;
        kept.recorded = record->saveModule(module, &error);
        if (!kept.recorded) kept.error = kept.error.isEmpty() ? error : kept.error + QLatin1Char('\n') + error;
    }
    // The report is proof of the measurement even when the record refused it: it stays, and the
    // error says the record is missing it.
    if (prepared) {
        if (report.commit()) {
            kept.pdfPath = report.pdfPath();
            kept.htmlPath = report.htmlPath();
        } else {
            kept.error = kept.error.isEmpty() ? report.error() : kept.error + QLatin1Char('\n') + report.error();
        }
    }
    return kept;
}

}  // namespace production
