#pragma once
// Keeps a finished module: its reports rendered beside their names, the module in the record in
// one transaction, then the reports put in place. A tool killed anywhere in between leaves no
// half report and no half record.
#include "production/module_result.h"

#include <QString>

namespace production {

class TestRecord;

struct Kept {
    bool recorded = false;
    QString pdfPath, htmlPath;  // empty when no report was asked for or it failed
    QString error;              // what went wrong, in the tool's language; empty when nothing did
};

// `record` may be null (no record kept); `reportDir` may be empty (no reports).
Kept keepModule(const ModuleResult& module, TestRecord* record, const QString& reportDir);

}  // namespace production
