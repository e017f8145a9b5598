/*
 * Shows one modal OK box, with the information icon or none, over the parent widget.
 */
#include "window/messages.h"

#include <QMessageBox>

void QtMessages::show(const QString& text, const QString& title, Icon icon) {
    QMessageBox box(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, m_parent);
    box.exec();
}
