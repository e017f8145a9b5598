#include "common/messages.h"

#include <QMessageBox>
#include <QMetaObject>

void Messages::show(const QString& text, const QString& title, Icon icon) {
    if (m_open.contains(text)) return;
    m_open.insert(text);
    present(text, title, icon);
}

void Messages::dismiss(const QString& text) {
    if (!m_open.contains(text)) return;
    withdraw(text);
    closed(text);
}

void QtMessages::present(const QString& text, const QString& title, Icon icon) {
    auto* box = new QMessageBox(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                                title, text, QMessageBox::Ok, m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setProperty("messageText", text);
    // Modal for the main window only: the traffic and chart windows stay usable beside it.
    box->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, box, [this, text] { closed(text); });
    // Shown from the event loop, after the handler that decided on it has returned, and
    // without exec(): a nested loop would freeze the timer whose handler opened the box.
    QMetaObject::invokeMethod(box, &QWidget::show, Qt::QueuedConnection);
}

void QtMessages::withdraw(const QString& text) {
    if (!m_parent) return;
    for (auto* box : m_parent->findChildren<QMessageBox*>()) {
        if (box->property("messageText").toString() != text) continue;
        // Its finished() would report the close a second time.
        QObject::disconnect(box, &QDialog::finished, nullptr, nullptr);
        box->close();
    }
}
