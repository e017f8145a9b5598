#pragma once
// The report of one module, as PDF (Qt's own writer, no other dependency) and HTML. Both are
// written beside their final names first and only put in place by commit(), after the record
// has kept the module: a tool killed in between leaves no half report under a report's name.
#include "production/module_result.h"

#include <QString>
#include <memory>

class QSaveFile;

namespace production {

class ModuleReport {
public:
    ModuleReport();
    ~ModuleReport();  // what was prepared and not committed is removed

    // Renders both files into `dir` (made when missing); false with error() when it cannot.
    bool prepare(const ModuleResult& module, const QString& dir);
    bool commit();

    QString pdfPath() const { return m_pdfPath; }
    QString htmlPath() const { return m_htmlPath; }
    QString error() const { return m_error; }

    // The report as HTML, also what the PDF is rendered from.
    static QString html(const ModuleResult& module);
    // "20261213-143501-station10" without extension: time first, so a folder sorts by time.
    static QString baseName(const ModuleResult& module);

private:
    std::unique_ptr<QSaveFile> m_pdf, m_html;
    QString m_pdfPath, m_htmlPath, m_error;
};

}  // namespace production
