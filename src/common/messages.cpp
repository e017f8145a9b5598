#include "common/messages.h"

#include <QMessageBox>
#include <QMetaObject>

void Messages::show(const QString& text, const QString& title, Icon icon) {
    if (m_open.contains(text)) return;
    m_open.insert(text);
    present(text, title, icon);
}

void QtMessages::present(const QString& text, const QString& title, Icon icon) {
    auto* box = new QMessageBox(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                                title, text, QMessageBox::Ok, m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal for the main window only: the traffic and chart windows stay usable beside it.
    box->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, box, [this, text] { closed(text); });
    // Shown from the event loop, after the handler that decided on it has returned, and
    // without exec(): a nested loop would freeze the timer whose handler opened the box.
    QMetaObject::invokeMethod(box, &QWidget::show, Qt::QueuedConnection);
}
