#include "production_window/questions.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

void QtQuestions::ask(const QString& title, const QString& text, const QStringList& answers,
                      std::function<void(int)> answered) {
    withdraw();
    auto* box =
        new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < answers.size(); ++i)
        buttons << box->addButton(answers[i], i + 1 == answers.size() ? QMessageBox::RejectRole
                                                                      : QMessageBox::AcceptRole);
    if (!buttons.isEmpty()) {
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons.last()));
        box->setEscapeButton(buttons.last());
    }
    // Modal for the production window only: the main window and its views stay usable.
    box->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Closing the box by its frame chooses the escape button without a click: finished() says
    // both, and comes once.
    QObject::connect(box, &QDialog::finished, box, [box, buttons, answered = std::move(answered)] {
        const qsizetype chosen = buttons.indexOf(box->clickedButton());
        answered(static_cast<int>(chosen < 0 ? buttons.size() - 1 : chosen));
    });
    m_box = box;
    // Shown from the event loop, after the handler that asked has returned, without exec().
    QMetaObject::invokeMethod(box, &QWidget::show, Qt::QueuedConnection);
}

void QtQuestions::withdraw() {
    if (!m_box) return;
    // Unanswered: its finished() must not answer for the technician.
    QObject::disconnect(m_box, &QDialog::finished, nullptr, nullptr);
    m_box->close();
    m_box = nullptr;
}
