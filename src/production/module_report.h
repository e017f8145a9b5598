#pragma once
// The report of one module, as PDF (Qt's own writer, no other dependency) and HTML. Both are
// rendered first and only put in place by commit(), after the record has kept the module: each
// is written whole beside its name and renamed to it, never over a report already there. A tool
// killed in between leaves no half report under a report's name.
#include "production/module_result.h"

#include <QString>
#include <QByteArray>


namespace production {

class ModuleReport {
public:
    ModuleReport();
    ~ModuleReport();

    // Where reports go when nobody chose a folder: the window and the command line share it,
    // and with it the record kept there ("record.sqlite").
    static QString defaultFolder();

    // Whether reports can be written into `dir` (made when missing): asked before a module is
    // touched, so no module is changed for a report that cannot be kept.
    static bool checkFolder(const QString& dir, QString* error);

    // Renders both reports for `dir`; false with error() when it cannot.
    bool prepare(const ModuleResult& module, const QString& dir);
    // Puts both in place under names no other report has; false with error() when it cannot.
    bool commit();

    QString pdfPath() const { return m_pdfPath; }
    QString htmlPath() const { return m_htmlPath; }
    QString error() const { return m_error; }

    // The report as HTML, also what the PDF is rendered from.
    static QString html(const ModuleResult& module);
    // "20261213-143501-station10" without extension: time first, so a folder sorts by time.
    static QString baseName(const ModuleResult& module);

private:
    bool place(const QByteArray& bytes, const QString& path, bool* taken);

    QByteArray m_pdfBytes, m_htmlBytes;
    QString m_base;  // the folder and the name without extension
    QString m_pdfPath, m_htmlPath, m_error;
};

}  // namespace production
