#pragma once
// Keeps a finished module: its reports rendered, the module in the record in one transaction,
// then the reports put in place. A tool killed anywhere in between leaves no half report and no
// half record. Only then is the verdict shown: a PASS that is not kept says so.
#include "production/module_result.h"

#include <QString>

namespace production {

class TestRecord;

struct Kept {
    bool recorded = false;
    QString pdfPath, htmlPath;  // empty when no report was asked for or it failed
    QString error;              // what went wrong, in the tool's language; empty when nothing did
    // Everything asked for was kept: the record (when there is one) and both reports (when asked).
    bool complete() const { return error.isEmpty(); }
};

// `record` may be null (no record kept); `reportDir` may be empty (no reports).
Kept keepModule(const ModuleResult& module, TestRecord* record, const QString& reportDir);

}  // namespace production
